// One window per user session: the first launch owns the application's identifier as a name
// on the session bus and serves a small Launch interface there; a later launch hands its
// folders to it and ends. Also the launch arguments and how a window takes them.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <variant>

#include "app/model/session_types.h"

namespace pallisto::app {

class SessionModel;

// `pallisto [FOLDER] [--dest DIR]`, the folders made absolute against the launch's folder, or
// `pallisto --undo LOG`, which opens the undo of an earlier run (a batch's notification asks
// for it).
struct LaunchRequest {
    std::optional<std::string> folder;
    std::optional<std::string> destination;
    // The launcher's XDG_ACTIVATION_TOKEN, which lets a Wayland window be raised; or empty.
    QString activationToken;
    std::optional<std::string> undoLog = std::nullopt;  // an archived log, absolute
    friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// The request, or the usage error's text (English, for the terminal). `arguments` excludes the
// program name; --help and --version are answered before this. A file: URL names its path.
std::variant<LaunchRequest, QString> parseLaunchArguments(const QStringList& arguments,
                                                          const QString& workingFolder);

// Puts the request's folders on the setup screen, where the usual folder checks show what is
// wrong with them; nothing is scanned. While a task runs or a run is open in the work folder
// nothing changes and the refusal ("err.openRun") is handed back.
std::optional<Message> openLaunchRequest(SessionModel& session, const LaunchRequest& request);

// Opens the undo sheet of the earlier run whose archived log is `log` (the sidebar's earlier run
// selected, read again first: the run may be newer than the window's list). Refused, with the
// message handed back, while a task runs or a run is open, or when no such run is listed.
std::optional<Message> openEarlierUndo(SessionModel& session, const std::string& log);

class AppInstance final : public QObject {
    Q_OBJECT

  public:
    explicit AppInstance(QDBusConnection bus, QObject* parent = nullptr);
    ~AppInstance() override;

    // Takes the bus name. False when another instance owns it (or there is no bus, which
    // `connected()` tells apart).
    bool claim();
    bool connected() const { return bus_.isConnected(); }
    // Hands the request to the instance owning the name; false when it did not answer.
    bool forward(const LaunchRequest& request) const;

  signals:
    // A later launch asked for the window, with its folders.
    void openRequested(const pallisto::app::LaunchRequest& request);

  private:
    QDBusConnection bus_;
    QObject* adaptor_ = nullptr;
    bool owner_ = false;
};

}  // namespace pallisto::app

Q_DECLARE_METATYPE(pallisto::app::LaunchRequest)
