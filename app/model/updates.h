// Update checks that never interrupt work: a controller that asks its delegate before every
// check and before relaunching after an install, the delegate that answers from the session's
// state through the update policy, and `Updates`, which makes the controller at the first
// allowed check.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/update_policy.h"

namespace pallisto::app {

class Localizer;
class SessionModel;

// Why a check was refused: domain appId + ".updates", code 1 (only checks the user asked for)
// or 2 (work is running), and the localized text.
struct UpdateRefusal {
    QString domain;
    int code = 0;
    QString description;
    friend bool operator==(const UpdateRefusal&, const UpdateRefusal&) = default;
};

class UpdaterDelegate : public QObject {
    Q_OBJECT

  public:
    explicit UpdaterDelegate(QObject* parent = nullptr);
    ~UpdaterDelegate() override;

    // Wired when the main window is first shown; until then checks are refused as if work
    // were running and relaunches are postponed.
    QPointer<SessionModel> session;
    QPointer<Localizer> localizer;
    bool askedToPostpone = false;
    // Lets a postponed relaunch go ahead; run at most once.
    std::function<void()> heldInstall;

    // The policy's answer for a check, from the session's state (work assumed running while
    // no session is wired).
    UpdatePolicy::CheckDecision decide(UpdatePolicy::Check check) const;
    // Absent: the check may run.
    std::optional<UpdateRefusal> mayPerformCheck(UpdatePolicy::Check check);
    // True: the relaunch waits; `install` is held and run once the session is idle.
    bool shouldPostponeRelaunch(std::function<void()> install);
    // Only when nothing needs protecting: a relaunch not preceded by a postpone question may
    // not go ahead while work runs either.
    bool shouldRelaunch();

    bool waiting() const { return !waiting_.empty(); }

  private:
    struct Inputs {
        bool scanning = true;
        bool busy = true;
        bool unverified = false;
    };
    Inputs inputs() const;
    UpdatePolicy::RelaunchDecision relaunchDecision(bool alreadyAsked) const;
    void watchSession();
    void stopWatching();
    void sessionStateChanged();

    std::vector<QMetaObject::Connection> waiting_;
};

// The update mechanism itself. `checkForUpdates` asks the delegate first; a controller that
// installs something relaunches only through `relaunchWhenAllowed`.
class UpdateController {
  public:
    explicit UpdateController(UpdaterDelegate& delegate) : delegate_(delegate) {}
    virtual ~UpdateController() = default;
    UpdateController(const UpdateController&) = delete;
    UpdateController& operator=(const UpdateController&) = delete;

    virtual void start() {}
    // A check the user asked for.
    void checkForUpdates();

  protected:
    // Runs the check once the delegate allowed it.
    virtual void performCheck() = 0;
    // A check the delegate refused (the controller decides how to show it).
    virtual void refused(const UpdateRefusal& refusal) { (void)refusal; }
    // After an install: asks to postpone, then whether to relaunch; `relaunch` runs at once
    // when allowed, or later through the held continuation.
    void relaunchWhenAllowed(const std::function<void()>& relaunch);

    UpdaterDelegate& delegate() { return delegate_; }

  private:
    UpdaterDelegate& delegate_;
};

class Updates : public QObject {
    Q_OBJECT

  public:
    using ControllerFactory = std::function<std::unique_ptr<UpdateController>(UpdaterDelegate&)>;

    explicit Updates(ControllerFactory factory, QObject* parent = nullptr);
    ~Updates() override;

    UpdaterDelegate& delegate() { return delegate_; }
    UpdateController* controller() const { return controller_.get(); }

    // The menu command: a user check when the policy allows it, else nothing.
    void check();

  private:
    UpdaterDelegate delegate_;
    ControllerFactory factory_;
    std::unique_ptr<UpdateController> controller_;
};

}  // namespace pallisto::app
