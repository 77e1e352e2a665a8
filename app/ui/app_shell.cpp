/*
 * Creates the session, the localizer, the update checks and the main window, ties the desktop
 * services to the session's tasks, and takes them all down in a set order. The constructor makes
 * the objects, but wire() hands them to each other only when the window is first shown. Later
 * launches come in through serve() and go on to open(), which raises the window before it handles
 * the request. A termination signal travels from the handler through a socket pair to
 * signalArrived() on the main loop, which asks the window to quit.
 */
#include "app/ui/app_shell.h"

#include <QApplication>
#include <QDBusConnection>
#include <QMessageBox>
#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

#include "app/model/app_instance.h"
#include "app/model/desktop_notifier.h"
#include "app/model/launcher_entry.h"
#include "app/model/localizer.h"
#include "app/model/session_model.h"
#include "app/model/sleep_inhibitor.h"
#include "app/model/string_keys.h"
#include "app/model/task_watch.h"
#include "app/model/texts.h"
#include "app/model/updates.h"
#include "app/ui/appearance.h"
#include "app/ui/folder_dialog.h"
#include "app/ui/main_window.h"
#include "app/ui/update_controllers.h"

namespace pallisto::app {

namespace {

// The self-pipe: the handler writes one byte, the main loop reads it.
int signalPipe[2] = {-1, -1};

// Runs in signal context, so it keeps to write(), which is async-signal-safe. errno is put back
// because the interrupted code may be about to read it. A failed write on a full buffer loses
// nothing, since the bytes already waiting wake the loop.
extern "C" void onTerminationSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

AppShell::AppShell(QApplication& app)
    : app_(app), settings_(QStringLiteral("pallisto"), QStringLiteral("pallisto")) {
    session_ = std::make_unique<SessionModel>(settings_);
    localizer_ = std::make_unique<Localizer>(settings_, QDBusConnection::sessionBus());
    applyColorScheme(app_, localizer_->colorScheme());
    connect(localizer_.get(), &Localizer::colorSchemeChanged, this,
            [this](ColorScheme scheme) { applyColorScheme(app_, scheme); });
    // Update notices open over the window, made next.
    updates_ = std::make_unique<Updates>(
        updateControllerFactory(settings_, *localizer_, [this](const UpdateNotice& notice) {
            messageBoxPresenter(window_.get(), *localizer_)(notice);
        }));
    window_ = std::make_unique<MainWindow>(*session_, *localizer_, *updates_);
    // The window comes back where the user left it.
    const QVariant geometry = settings_.value(QStringLiteral("window.geometry"));
    // A missing key gives an invalid QVariant, whose type does not match, so the window then keeps
    // its default geometry.
    if (geometry.metaType() == QMetaType::fromType<QByteArray>()) {
        window_->restoreGeometry(geometry.toByteArray());
    }
    connect(window_.get(), &MainWindow::firstShown, this, &AppShell::wire);
    installFolderDialog(*session_, window_.get());

    const QDBusConnection bus = QDBusConnection::sessionBus();
    inhibitor_ = std::make_unique<SleepInhibitor>(bus, QDBusConnection::systemBus());
    launcher_ = std::make_unique<LauncherEntry>(bus);
    notifier_ = std::make_unique<DesktopNotifier>(bus);
    connect(notifier_.get(), &DesktopNotifier::activated, this, &AppShell::raiseWindow);
    // The watch gets plain pointers to the three services and a predicate that reads window_, so
    // it has to be destroyed before any of them.
    taskWatch_ = std::make_unique<TaskWatch>(
        *session_, TaskWatch::Services{inhibitor_.get(), launcher_.get(), notifier_.get()}, [this] {
            return QGuiApplication::applicationState() != Qt::ApplicationActive &&
                   !window_->quitPending();
        });
}

AppShell::~AppShell() {
    // The watch goes first because its predicate reads window_, the geometry is read while the
    // window still exists, and the window goes before the session, localizer and updates it was
    // given by reference.
    taskWatch_.reset();
    settings_.setValue(QStringLiteral("window.geometry"), window_->saveGeometry());
    settings_.sync();
    window_.reset();
    updates_.reset();
    // The default actions come back before the descriptors close; otherwise a late signal would
    // write to a closed or reused descriptor.
    if (signalNotifier_) {
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        signalNotifier_.reset();
        ::close(signalPipe[0]);
        ::close(signalPipe[1]);
        signalPipe[0] = signalPipe[1] = -1;
    }
}

void AppShell::wire() {
    session_->setLocalizer(localizer_.get());
    updates_->delegate().session = session_.get();
    updates_->delegate().localizer = localizer_.get();
}

void AppShell::serve(AppInstance& instance) {
    // Queued: the caller's bus call is answered first, whatever the window does next.
    connect(&instance, &AppInstance::openRequested, this, &AppShell::open, Qt::QueuedConnection);
}

void AppShell::open(const LaunchRequest& request) {
    raiseWindow(request.activationToken);
    const std::optional<Message> refusal = openLaunchRequest(*session_, request);
    if (!refusal) return;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("Pallisto"),
                                messageText(localizer_->strings(), *refusal), QMessageBox::Ok,
                                window_.get());
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void AppShell::raiseWindow(const QString& activationToken) {
    // Qt's Wayland plugin hands this token to the compositor when the window asks to be raised.
    if (!activationToken.isEmpty()) qputenv("XDG_ACTIVATION_TOKEN", activationToken.toUtf8());
    // Only a minimized window gets showNormal(), which would also undo a maximized state.
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AppShell::handleTerminationSignals() {
    if (signalNotifier_) return;
    // Both ends are non-blocking: the handler must not wait on a full buffer, and the loop in
    // signalArrived() must end once the buffer is empty. On failure no handler is installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        return;
    }
    signalNotifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    connect(signalNotifier_.get(), &QSocketNotifier::activated, this, &AppShell::signalArrived);
    // The handlers come last, when the socket pair and its notifier are ready for the first byte.
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

void AppShell::signalArrived() {
    char bytes[16];
    // Empties the socket, so several signals lead to one quit and no leftover byte fires the
    // notifier again.
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    window_->quitAtOnce();
}

}  // namespace pallisto::app
