// The bare operation the desktop program's start-up is measured against: a minimal Qt Widgets
// window (one label in a main window), timed the same way to the end of its first paint.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>

#include "app/ui/first_frame.h"

int main(int argc, char** argv) {
    pallisto::app::FirstFrameReport firstFrame;
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("Pallisto")));
    window.resize(960, 640);
    firstFrame.watch(window);
    window.show();
    return QApplication::exec();
}
