// The screens of the run stages: applying the plan (and resuming it), verifying the result,
// an earlier run chosen in the sidebar, and the report an undo leaves. Each reads the session
// again on every change of it and calls only its operations; failures show inline in the
// one MessageLabel of the screen.
#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>

#include "app/ui/icons.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace pallisto {
struct UndoResult;
}

namespace pallisto::app {

class Revealer;

class ElidedLabel;
class LineListView;
class Localizer;
class MessageLabel;
class SessionModel;
class Strings;

// Shows done of total on a bar over (0, max(total, 1)); counts beyond int are scaled down
// together, so the bar keeps its proportion.
void setProgress(QProgressBar& bar, std::int64_t done, std::int64_t total);

// A symbol beside a line of text; the symbol's accessible name is the text it stands by.
class IconLine final : public QWidget {
    Q_OBJECT

  public:
    explicit IconLine(QWidget* parent = nullptr);
    void setContent(Symbol symbol, const QString& text);
    QLabel& textLabel() { return *text_; }
    QLabel& iconLabel() { return *icon_; }
    QString text() const;

  private:
    QLabel* icon_;
    QLabel* text_;
};

// What an undo did: how many items went back, those already gone from their destination,
// the conflicts, the folders the run made that stay, or that nothing was skipped.
class UndoReportView final : public QWidget {
    Q_OBJECT

  public:
    explicit UndoReportView(QWidget* parent = nullptr);
    void setResult(const UndoResult& result, const Strings& strings);

    IconLine& restoredLine() { return *restored_; }
    LineListView& missingList() { return *missingList_; }
    LineListView& conflictList() { return *conflictList_; }
    LineListView& foldersLeftList() { return *foldersLeftList_; }
    // Visible texts, empty when the line is hidden.
    QString missingText() const;
    QString conflictsText() const;
    QString foldersLeftText() const;
    QString closingText() const;

  private:
    IconLine* restored_;
    QLabel* missing_;
    LineListView* missingList_;
    QLabel* conflicts_;
    LineListView* conflictList_;
    QLabel* foldersLeft_;
    LineListView* foldersLeftList_;
    QLabel* closing_;
};

// The parts every run screen shares: a scrolling column with its title and the message line.
class RunScreen : public QWidget {
    Q_OBJECT

  public:
    QLabel& title() { return *title_; }
    MessageLabel& message() { return *message_; }
    // The run error as shown; empty when there is none.
    QString messageText() const;

  protected:
    RunScreen(SessionModel& session, Localizer& localizer, QWidget* parent);
    void showEvent(QShowEvent* event) override;
    // Shows the session's run error in the message line.
    void showRunError();
    virtual void refresh() = 0;
    // Redraws on every change of the session and of the language; call at the end of the
    // constructor.
    void follow();

    SessionModel& session_;
    Localizer& localizer_;
    QVBoxLayout* column_;
    QLabel* title_;
    MessageLabel* message_;
};

class ApplyView final : public RunScreen {
    Q_OBJECT

  public:
    ApplyView(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);

    QPushButton& applyButton() { return *apply_; }
    QPushButton& stopButton() { return *stop_; }
    QPushButton& undoButton() { return *undo_; }
    QPushButton& recheckButton() { return *recheck_; }
    QPushButton& verifyNowButton() { return *verifyNow_; }
    QPushButton& revealDestinationButton() { return *revealDestination_; }
    QProgressBar& progressBar() { return *progress_; }
    // Visible texts, empty when hidden.
    QString resultText() const;
    QString completeText() const;
    QString noPlanText() const;
    QString blockText() const;
    QString progressText() const;
    bool checkingShown() const;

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

class VerifyView final : public RunScreen {
    Q_OBJECT

  public:
    VerifyView(SessionModel& session, Localizer& localizer, QWidget* parent = nullptr);

    QPushButton& verifyButton() { return *verify_; }
    QPushButton& undoButton() { return *undo_; }
    QPushButton& finishButton() { return *finish_; }
    QPushButton& cancelButton() { return *cancel_; }
    LineListView& problemList() { return *problems_; }
    UndoReportView& undoReport() { return *undoReport_; }
    bool undoReportShown() const;
    // Visible texts, empty when hidden.
    QString headlineText() const;
    QString summaryText() const;
    QString showingText() const;
    QString checkedText() const;
    QString nothingMovedText() const;
    QString finishNoteText() const;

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

class EarlierRunView final : public RunScreen {
    Q_OBJECT

  public:
    EarlierRunView(SessionModel& session, Localizer& localizer, std::string id,
                   QWidget* parent = nullptr);

    const std::string& id() const { return id_; }
    QPushButton& undoButton() { return *undo_; }
    UndoReportView& undoReport() { return *undoReport_; }
    bool found() const;
    bool undoReportShown() const;
    QString countText() const;
    QString sourceText() const;
    QString destinationText() const;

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
