// The application: the session, the localizer and the update checks, each made once, and the
// main window. The window's first showing wires them together; quitting (the menu, closing
// the window, SIGTERM or SIGINT) waits for a running scan or run task to stop first. The
// desktop's services follow the session's tasks: the sleep lock, the task-bar progress and the
// notification of a task's end.
#pragma once

#include <QObject>
#include <QSettings>

#include <memory>

class QApplication;
class QSocketNotifier;

namespace pallisto::app {

class AppInstance;
class DesktopNotifier;
class LauncherEntry;
class Localizer;
class MainWindow;
class SleepInhibitor;
class TaskWatch;
struct LaunchRequest;
class SessionModel;
class Updates;

class AppShell final : public QObject {
    Q_OBJECT

  public:
    explicit AppShell(QApplication& app);
    ~AppShell() override;

    MainWindow& window() { return *window_; }

    // SIGTERM and SIGINT quit like the menu does, through a self-pipe read on the main thread.
    void handleTerminationSignals();
    // Serves later launches through `instance`, which owns the application's bus name.
    void serve(AppInstance& instance);
    // Puts a launch's folders on the setup screen, or says why not, over the raised window.
    void open(const LaunchRequest& request);
    // Raises the window; on Wayland only with an activation token from the one asking.
    void raiseWindow(const QString& activationToken = {});

  private:
    void wire();
    void signalArrived();

    QApplication& app_;
    QSettings settings_;
    std::unique_ptr<SessionModel> session_;
    std::unique_ptr<Localizer> localizer_;
    std::unique_ptr<Updates> updates_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<QSocketNotifier> signalNotifier_;
    std::unique_ptr<SleepInhibitor> inhibitor_;
    std::unique_ptr<LauncherEntry> launcher_;
    std::unique_ptr<DesktopNotifier> notifier_;
    std::unique_ptr<TaskWatch> taskWatch_;
};

}  // namespace pallisto::app
