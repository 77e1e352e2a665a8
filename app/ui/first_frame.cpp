/*
 * Notes the time when a watched window has painted for the first time. The constructor reads the
 * environment switch, watch hooks the event filter in, and the filter queues one report and takes
 * itself out.
 */
#include "app/ui/first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pallisto::app {

FirstFrameReport::FirstFrameReport() {
    const char* flag = std::getenv("PALLISTO_FIRST_FRAME_REPORT");
    enabled_ = flag && std::strcmp(flag, "1") == 0;
}

void FirstFrameReport::watch(QWidget& window) {
    if (enabled_) window.installEventFilter(this);
}

bool FirstFrameReport::eventFilter(QObject* watched, QEvent* event) {
    if (!done_ && event->type() == QEvent::Paint) {
        done_ = true;
        watched->removeEventFilter(this);
        // Runs once this paint and its flush to the screen have returned to the event loop.
        QTimer::singleShot(0, this, [] {
            timespec now{};
            ::clock_gettime(CLOCK_REALTIME, &now);
            std::fprintf(stderr, "first-frame-ns %lld\n",
                         static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec);
            std::fflush(stderr);
        });
    }
    // False passes the paint on to the window; true would swallow it and leave the frame undrawn.
    return false;
}

}  // namespace pallisto::app
