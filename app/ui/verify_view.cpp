/*
 * Lays out the verify screen once and afterwards only redraws it from the session. The buttons
 * pass the user's wishes to session_.run() and change nothing on the screen themselves; what they
 * cause becomes visible when refresh reads the run's state again. That state decides which parts
 * show: the progress group while verifying, the busy group while undoing, then the verify result
 * or the undo report. The widgets are reused from one result to the next, so refresh also has to
 * take back what an earlier result left on them.
 */
#include "app/ui/verify_view.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/localizer.h"
#include "app/model/review_types.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/folder_row.h"
#include "app/ui/message_label.h"
#include "app/ui/run_lists.h"
#include "app/ui/run_parts.h"
#include "app/ui/style.h"

namespace pallisto::app {

using namespace run_parts;

namespace {

// At most this many verify problems are listed.
constexpr int listedProblems = 200;

}  // namespace

// Builds the widgets without their texts, which refresh fills in so that a redraw can change the
// language. The member pointers have no initial values in the class, so refresh must not run
// before they are set here.
VerifyView::VerifyView(SessionModel& session, Localizer& localizer, QWidget* parent)
    : RunScreen(session, localizer, parent) {
    setObjectName(QStringLiteral("verify"));
    // The base class has already made the title; its parent is the content widget that the new
    // parts must share.
    QWidget* content = title_->parentWidget();

    QWidget* buttons = hbox(content, 12);
    verify_ = new QPushButton(buttons);
    verify_->setObjectName(QStringLiteral("verifyButton"));
    undo_ = new QPushButton(buttons);
    undo_->setObjectName(QStringLiteral("undoButton"));
    finish_ = new QPushButton(buttons);
    finish_->setObjectName(QStringLiteral("finishButton"));
    style::makeProminent(*finish_);
    rowOf(buttons)->addWidget(verify_);
    rowOf(buttons)->addWidget(undo_);
    rowOf(buttons)->addWidget(finish_);
    // This group and the undoing group below share the end of the button row. Each is tied to a
    // different value of busy, so at most one of them shows.
    verifying_ = hbox(buttons, 8);
    verifyProgress_ = new QProgressBar(verifying_);
    verifyProgress_->setTextVisible(false);
    verifyProgress_->setMaximumWidth(120);
    checked_ = new QLabel(verifying_);
    checked_->setObjectName(QStringLiteral("verifyChecked"));
    checked_->setTextFormat(Qt::PlainText);
    cancel_ = new QPushButton(verifying_);
    cancel_->setObjectName(QStringLiteral("cancel"));
    rowOf(verifying_)->addWidget(verifyProgress_);
    rowOf(verifying_)->addWidget(checked_);
    rowOf(verifying_)->addWidget(cancel_);
    rowOf(buttons)->addWidget(verifying_);
    undoing_ = hbox(buttons, 8);
    rowOf(undoing_)->addWidget(busyIndicator(undoing_));
    restoring_ = new QLabel(undoing_);
    restoring_->setTextFormat(Qt::PlainText);
    rowOf(undoing_)->addWidget(restoring_);
    rowOf(buttons)->addWidget(undoing_);
    rowOf(buttons)->addStretch(1);
    column_->addWidget(buttons);
    connect(verify_, &QPushButton::clicked, this, [this] { session_.run().startVerify(); });
    connect(undo_, &QPushButton::clicked, this,
            [this] { session_.run().prepareUndo(std::nullopt); });
    connect(finish_, &QPushButton::clicked, this, [this] { session_.run().finish(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { session_.run().stopRun(); });

    nothingMoved_ = wrappingLabel(content);
    nothingMoved_->setObjectName(QStringLiteral("nothingMoved"));
    column_->addWidget(nothingMoved_);
    // The message label comes from the base class and is placed here, so run errors appear between
    // the buttons and the result.
    column_->addWidget(message_);
    finishNote_ = wrappingLabel(content);
    finishNote_->setObjectName(QStringLiteral("finishNote"));
    column_->addWidget(finishNote_);

    // The headline, summary, list and note sit in one container, so a single setVisible hides them
    // all when there is no result.
    result_ = new QWidget(content);
    auto* resultColumn = new QVBoxLayout(result_);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(6);
    headline_ = new IconLine(result_);
    headline_->setObjectName(QStringLiteral("verifyHeadline"));
    headline_->textLabel().setFont(headlineFont());
    resultColumn->addWidget(headline_);
    summary_ = wrappingLabel(result_);
    summary_->setObjectName(QStringLiteral("verifySummary"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultColumn->addWidget(summary_);
    problems_ = new LineListView(120, 240, result_);
    problems_->setObjectName(QStringLiteral("problemList"));
    resultColumn->addWidget(problems_);
    showing_ = wrappingLabel(result_);
    showing_->setObjectName(QStringLiteral("verifyShowing"));
    resultColumn->addWidget(showing_);
    column_->addWidget(result_);

    undoReport_ = new UndoReportView(content);
    column_->addWidget(undoReport_);
    column_->addStretch(1);
    // Kept last, once the pointers that refresh reads have been set.
    follow();
}

// Reads everything afresh from the session and keeps no state of its own, so repeated calls with
// the same session state give the same screen.
void VerifyView::refresh() {
    const Strings& s = localizer_.strings();
    const Busy busy = session_.run().busy();
    const bool logPresent = session_.logPresent();
    title_->setText(s.text(key::verifyTitle));

    label(*verify_, s.text(key::verifyButton));
    label(*undo_, s.text(key::undoButton));
    // Verify and undo need an open log and an idle run, and are greyed out otherwise. Finish is
    // hidden instead, by canFinish alone.
    verify_->setEnabled(busy == Busy::none && logPresent);
    undo_->setEnabled(busy == Busy::none && logPresent);
    const bool canFinish = session_.run().canFinish();
    label(*finish_, s.text(key::verifyFinish));
    finish_->setToolTip(plainToolTip(s.text(key::verifyFinishNote)));
    finish_->setVisible(canFinish);

    verifying_->setVisible(busy == Busy::verifying);
    const RunProgress progress = session_.run().progress();
    setProgress(*verifyProgress_, progress.done, progress.total);
    checked_->setText(s.text(key::verifyChecked, {progress.done, progress.total}));
    style::makeSecondary(*checked_);
    // The bar shows no text, so its accessible name carries the counts for screen readers.
    verifyProgress_->setAccessibleName(checked_->text());
    label(*cancel_, s.text(key::setupCancel));
    // Once a stop is requested the button goes grey, while the progress group stays until the run
    // leaves the verifying state.
    cancel_->setEnabled(busy == Busy::verifying && !session_.run().stopRequested());
    undoing_->setVisible(busy == Busy::undoing);
    restoring_->setText(s.text(key::verifyRestoring));
    style::makeSecondary(*restoring_);

    // The report belongs here only when the open log was undone.
    const bool ownUndo = session_.run().undoResult() && !session_.run().undoneRunID();
    // The undo of the open log may leave no log behind. The report then explains the screen, and
    // the note that nothing was moved would contradict it.
    nothingMoved_->setVisible(!logPresent && !ownUndo);
    nothingMoved_->setText(s.text(key::stageBlockedNothingMoved));
    style::makeSecondary(*nothingMoved_);
    showRunError();
    finishNote_->setVisible(canFinish);
    finishNote_->setText(s.text(key::verifyFinishNote));
    style::makeSecondary(*finishNote_, true);

    const std::optional<VerifyResult>& verified = session_.run().verifyResult();
    // Without a result the children keep their old contents, which do no harm inside the hidden
    // container.
    result_->setVisible(verified.has_value());
    if (verified) {
        const bool passed = !verified->failed();
        headline_->setContent(passed ? Symbol::checkmarkSeal : Symbol::exclamationmarkTriangle,
                              s.text(passed ? key::verifyPassed : key::verifyFailed));
        if (passed) {
            // An empty palette removes the red that an earlier failed result may have left on this
            // same label.
            headline_->textLabel().setPalette(QPalette());
        } else {
            QFont font = headlineFont();
            // makeError also sets the smaller callout font, so the headline font must be put back
            // after it. This is why the passed branch has no font to restore.
            style::makeError(headline_->textLabel());
            headline_->textLabel().setFont(font);
        }
        summary_->setText(verifySummaryLines(s, *verified).join(QLatin1Char('\n')));
        const std::vector<VerifyProblem>& all = verified->problems;
        QStringList lines;
        // With 250 problems the first 200 are listed and the note below appears with the full
        // count of 250; with exactly 200 the note stays hidden. The template argument is spelled
        // out because the limit is an int and the size is not.
        const std::size_t listed = std::min<std::size_t>(all.size(), listedProblems);
        for (std::size_t i = 0; i < listed; ++i) {
            QStringList issues;
            // A file with several issues still takes one line: its path, a colon, then the issue
            // texts separated by spaces.
            for (VerifyIssue issue : all[i].issues) issues << textOf(s, issue);
            lines << displayPath(all[i].path) + QStringLiteral(": ") +
                         issues.join(QLatin1Char(' '));
        }
        problems_->setLines(lines);
        problems_->setAccessibleName(headline_->textLabel().text());
        // Depends on the list alone and not on the verdict, so no empty frame shows beside a
        // result without listed problems.
        problems_->setVisible(!all.empty());
        showing_->setVisible(all.size() > listed);
        showing_->setText(s.text(key::verifyShowing, {std::int64_t(all.size())}));
        style::makeSecondary(*showing_, true);
    }

    // ownUndo includes the test that an undo result exists, which makes the dereference below
    // valid. The undo of an earlier run leaves this report hidden.
    undoReport_->setVisible(ownUndo);
    if (ownUndo) undoReport_->setResult(*session_.run().undoResult(), s);
}

// ---- EarlierRunView.

}  // namespace pallisto::app
