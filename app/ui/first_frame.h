// With PALLISTO_FIRST_FRAME_REPORT=1, prints to stderr the wall-clock time at which the
// window's first paint has ended ("first-frame-ns N", nanoseconds since the epoch), so a
// driver that noted the time before starting the process can measure the start-up.
#pragma once

#include <QObject>

class QWidget;

namespace pallisto::app {

class FirstFrameReport final : public QObject {
    Q_OBJECT

  public:
    FirstFrameReport();
    void watch(QWidget& window);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool enabled_ = false;
    bool done_ = false;
};

}  // namespace pallisto::app
