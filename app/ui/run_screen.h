// The parts the run screens share: a progress bar setter, a symbol beside a line, the report
// an undo leaves, and the base of every run screen (a scrolling column, its title and the one
// MessageLabel failures show inline in). Each screen reads the session again on every change of
// it and calls only its operations.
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

}  // namespace pallisto::app
