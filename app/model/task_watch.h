// What the desktop is told about the session's long tasks (inventory, apply, verify, undo):
// the computer does not suspend while one runs, its progress shows on the task bar, and its end
// is notified when the window is not the active one. Follows the session's signals only.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

#include "app/model/session_types.h"

namespace pallisto::app {

class DesktopNotifier;
class LauncherEntry;
class SessionModel;
class SleepInhibitor;
class Strings;

enum class LongTask { inventory, apply, verify, undo };

// The key's text with its counts grouped the locale's way ("1,234 items", "1.234 öge"); the
// string tables write numbers as plain digits.
QString countedText(const Strings& strings, std::string_view key, const MessageArgs& args);

// The task the session runs now; preparations are short and count as none.
std::optional<LongTask> runningTask(const SessionModel& session);

// The outcome of `task`, which has just ended, as the notification's summary and body (plain
// text), read from the session's results.
struct TaskOutcome {
    QString summary;
    QString body;
};
TaskOutcome taskOutcome(const SessionModel& session, LongTask task, const Strings& strings);

class TaskWatch final : public QObject {
    Q_OBJECT

  public:
    struct Services {
        SleepInhibitor* inhibitor = nullptr;
        LauncherEntry* launcher = nullptr;
        DesktopNotifier* notifier = nullptr;
    };
    // `notifyWanted` tells whether an ending task is worth a notification now (the window is
    // not active, the application is not quitting). Any service may be absent.
    TaskWatch(SessionModel& session, Services services, std::function<bool()> notifyWanted,
              QObject* parent = nullptr);
    // Gives the sleep lock back and hides the progress.
    ~TaskWatch() override;

  private:
    void sessionChanged();

    SessionModel& session_;
    Services services_;
    std::function<bool()> notifyWanted_;
    std::optional<LongTask> running_;
};

}  // namespace pallisto::app
