// pallisto: the desktop application. Answers --version and --help without a display; refuses
// to start without one (Qt would abort), pointing at pallisto-cli.
#include <QApplication>
#include <QThreadPool>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/model/app_id.h"
#include "app/ui/app_shell.h"
#include "app/ui/first_frame.h"
#include "app/ui/main_window.h"
#include "core/sys.h"

namespace {

constexpr char usage[] =
    "Usage: pallisto [--help | --version]\n"
    "\n"
    "Tidies a folder into category folders, proves afterwards that nothing was lost, and can\n"
    "put everything back. Opens the desktop window; for the terminal use pallisto-cli.\n";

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

    pallisto::app::AppShell shell(app);
    shell.handleTerminationSignals();
    firstFrame.watch(shell.window());
    shell.window().show();
    const int status = QApplication::exec();
    // A task still blocked in the file system after a quit would hold the thread pool's
    // destructor forever: the process ends without waiting for it (see MainWindow's quit).
    if (!QThreadPool::globalInstance()->waitForDone(300)) std::_Exit(status);
    return status;
}
