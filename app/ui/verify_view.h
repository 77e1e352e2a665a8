// The verify screen: checking the destination against the manifest and the move log, the
// problems found, undo, and filing the run away.
#pragma once

#include <string>

#include "app/ui/run_screen.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pallisto::app {

class LineListView;

class VerifyView final : public RunScreen {
    Q_OBJECT

  public:
    VerifyView(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);

  protected:
    void refresh() override;

  private:
    QPushButton* verify_;
    QPushButton* undo_;
    QPushButton* finish_;
    QWidget* verifying_;
    QProgressBar* verifyProgress_;
    QLabel* checked_;
    QPushButton* cancel_;
    QWidget* undoing_;
    QLabel* restoring_;
    QLabel* nothingMoved_;
    QLabel* finishNote_;
    QWidget* result_;
    IconLine* headline_;
    QLabel* summary_;
    LineListView* problems_;
    QLabel* showing_;
    UndoReportView* undoReport_;
};

}  // namespace pallisto::app
