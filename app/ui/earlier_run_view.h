// An earlier run chosen in the sidebar: its count and folders, and undoing it.
#pragma once

#include <string>

#include "app/ui/run_screen.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace pallisto::app {

class ElidedLabel;

class EarlierRunView final : public RunScreen {
    Q_OBJECT

  public:
    EarlierRunView(SessionModel& session, Localizer& localizer, std::string id,
                   QWidget* parent = nullptr);

    const std::string& id() const { return id_; }

  protected:
    void refresh() override;

  private:
    std::string id_;
    QWidget* details_;
    QLabel* count_;
    QLabel* sourceLabel_;
    ElidedLabel* source_;
    QWidget* destinationRow_;
    QLabel* destinationLabel_;
    ElidedLabel* destination_;
    QLabel* note_;
    QPushButton* undo_;
    QProgressBar* undoing_;
    UndoReportView* undoReport_;
};

}  // namespace pallisto::app
