// The setup screen: the folder to tidy, in place or into another folder, the filters of
// in-place tidying, the work folder, what is wrong with the choice, the banner of a run left in
// the work folder, and the scan with its progress. Everything shown is read from the session
// again on each of its changes; the screen keeps only the keyboard focus.
#pragma once

#include <QWidget>

#include <optional>

#include "app/model/session_types.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

namespace pallisto::app {

class ElidedLabel;
class FolderRow;
class Localizer;
class SessionModel;

class WatchSwitch;

class SetupView final : public QWidget {
    Q_OBJECT

  public:
    SetupView(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    FolderRow* makeFolderRow(FolderRole role);
    void refresh();
    void bannerPressed();
    void scanIfEnabled();

    SessionModel& session_;
    Localizer& localizer_;
    QLabel* title_;
    FolderRow* sourceRow_;
    QLabel* sortInto_;
    QButtonGroup* mode_;
    QRadioButton* inPlace_;
    QRadioButton* another_;
    QWidget* filters_;
    QLabel* excludeLabel_;
    QLineEdit* exclude_;
    QLabel* olderThanLabel_;
    QLineEdit* olderThan_;
    QWidget* olderThanNotice_;
    QLabel* olderThanNoticeText_;
    QLabel* settleLabel_;
    QLineEdit* settle_;
    QWidget* settleNotice_;
    QLabel* settleNoticeText_;
    QWidget* risk_;
    QLabel* riskText_;
    QPushButton* riskButton_;
    QLabel* optionsNote_;
    FolderRow* destinationRow_;
    QLabel* workLabel_;
    ElidedLabel* workPath_;
    QPushButton* changeWork_;
    QPushButton* useDefault_;
    QWidget* workIssue_;
    QLabel* workIssueText_;
    QWidget* readiness_;
    QLabel* readinessIcon_;
    QLabel* readinessText_;
    QWidget* pickError_;
    QLabel* pickErrorText_;
    QWidget* banner_;
    QLabel* bannerText_;
    QPushButton* bannerButton_;
    QWidget* scanError_;
    QLabel* scanErrorText_;
    QWidget* scanRow_;
    QPushButton* scan_;
    QLabel* scanNote_;
    WatchSwitch* watch_;
    QCheckBox* fromScratch_;  // "Scan again from scratch": the next scan ignores the digest cache
    QWidget* progressRow_;
    QProgressBar* progress_;
    QLabel* scanStatus_;
    QPushButton* cancel_;
};

}  // namespace pallisto::app
