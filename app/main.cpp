// pallisto: the desktop application. Answers --version and --help without a display; refuses
// to start without one (Qt would abort), pointing at pallisto-cli. A folder given opens the
// setup screen with it; when a window is open already, the folders go to it and this launch
// ends. --batch-notice is the service manager's: it tells the desktop of an automatic batch,
// needs no display, and ends quietly without a session bus.
#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QThreadPool>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/model/app_id.h"
#include "app/model/app_instance.h"
#include "app/model/batch_notice.h"
#include "app/ui/app_shell.h"
#include "app/ui/first_frame.h"
#include "app/ui/main_window.h"
#include "core/sys.h"

namespace {

constexpr char usage[] =
    "Usage: pallisto [FOLDER] [--dest DIR]\n"
    "       pallisto --undo LOG\n"
    "       pallisto --help | --version\n"
    "\n"
    "Tidies a folder into category folders, proves afterwards that nothing was lost, and can\n"
    "put everything back. Opens the desktop window, with FOLDER (and DIR to sort into) chosen\n"
    "on its setup screen; nothing is scanned until you say so. With a window open already,\n"
    "the folders go to that window. --undo LOG opens the undo of the earlier run whose log\n"
    "that is. For the terminal use pallisto-cli.\n";

// How long a batch's notification waits for its action before the notice ends.
constexpr std::chrono::minutes noticeBound{15};

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--version") {
            std::printf("pallisto %s\n", pallisto::app::appVersion);
            return 0;
        }
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
    }
    if (argc == 3 && std::string_view(argv[1]) == "--batch-notice") {
        QCoreApplication::setOrganizationName(QStringLiteral("pallisto"));
        QCoreApplication::setApplicationName(QStringLiteral("pallisto"));
        QCoreApplication app(argc, argv);
        return pallisto::app::runBatchNotice(QString::fromLocal8Bit(argv[2]), noticeBound);
    }
    if (!hasDisplay()) {
        std::fputs("pallisto: no display to open a window on; use pallisto-cli in a terminal\n",
                   stderr);
        return 2;
    }

    // Hashing and walking hold many files open at once; take what the system allows.
    pallisto::raiseOpenFileLimit();
    pallisto::app::FirstFrameReport firstFrame;
    QApplication::setOrganizationName(QStringLiteral("pallisto"));
    QApplication::setApplicationName(QStringLiteral("pallisto"));
    QApplication::setApplicationDisplayName(QStringLiteral("Pallisto"));
    QApplication::setApplicationVersion(QString::fromLatin1(pallisto::app::appVersion));
    QApplication::setDesktopFileName(QString::fromLatin1(pallisto::app::appId));
    QApplication app(argc, argv);
    QApplication::setWindowIcon(pallisto::app::applicationIcon());

    const auto parsed =
        pallisto::app::parseLaunchArguments(QApplication::arguments().mid(1), QDir::currentPath());
    if (const QString* error = std::get_if<QString>(&parsed)) {
        std::fprintf(stderr, "pallisto: %s\n%s", qPrintable(*error), usage);
        return 2;
    }
    auto request = std::get<pallisto::app::LaunchRequest>(parsed);
    request.activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    // One window per session: a later launch hands its folders over and ends. Without a bus
    // (or an owner that does not answer) this launch opens its own window.
    pallisto::app::AppInstance instance(QDBusConnection::sessionBus());
    if (!instance.claim() && instance.connected() && instance.forward(request)) return 0;

    pallisto::app::AppShell shell(app);
    shell.handleTerminationSignals();
    shell.serve(instance);
    firstFrame.watch(shell.window());
    shell.window().show();
    shell.open(request);
    const int status = QApplication::exec();
    // A task still blocked in the file system after a quit would hold the thread pool's
    // destructor forever: the process ends without waiting for it (see MainWindow's quit).
    if (!QThreadPool::globalInstance()->waitForDone(300)) std::_Exit(status);
    return status;
}
