// The apply screen: the plan's moves started (or resumed) after the confirmation, their
// progress and stop, what was moved, and the way on to verify or undo.
#pragma once

#include <string>

#include "app/ui/run_screen.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pallisto::app {

class MessageLabel;
class Revealer;

class ApplyView final : public RunScreen {
    Q_OBJECT

  public:
    ApplyView(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);

  protected:
    void refresh() override;

  private:
    QWidget* checking_;
    QLabel* checkingText_;
    QWidget* applying_;
    QProgressBar* progress_;
    QLabel* progressText_;
    QPushButton* stop_;
    QLabel* stopNote_;
    QWidget* idle_;
    IconLine* result_;
    QWidget* afterApply_;
    QPushButton* verifyNow_;
    QPushButton* revealDestination_;
    Revealer* revealer_;
    QLabel* complete_;
    QLabel* noPlan_;
    QWidget* block_;
    MessageLabel* blockText_;
    QPushButton* recheck_;
    QWidget* applyRow_;
    QPushButton* apply_;
    QLabel* applyNote_;
    QPushButton* undo_;
};

}  // namespace pallisto::app
