/*
 * Builds the apply screen's widgets once and from then on redraws them from the session's state in
 * refresh(). The column holds three parts, one for the checks, one for a run in progress and one
 * for the idle state, and refresh() shows or hides each by what the run and review flows report.
 * Button clicks go back to those flows, and the view stores no run state of its own, so what it
 * shows follows from the session and the localizer alone.
 */
#include "app/ui/apply_view.h"

#include <QDBusConnection>
#include <QFileInfo>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/localizer.h"
#include "app/model/review_types.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/message_label.h"
#include "app/ui/reveal.h"
#include "app/ui/run_parts.h"
#include "app/ui/style.h"

namespace pallisto::app {

using namespace run_parts;

// title_, column_ and message_ are used here without being made here: they belong to the RunScreen
// base, which is constructed first. The new parts take the title's parent as their own, so they
// share its content widget.
ApplyView::ApplyView(SessionModel& session, Localizer& localizer, QWidget* parent)
    : RunScreen(session, localizer, parent) {
    setObjectName(QStringLiteral("apply"));
    QWidget* content = title_->parentWidget();

    checking_ = hbox(content, 8);
    checking_->setObjectName(QStringLiteral("applyChecking"));
    rowOf(checking_)->addWidget(busyIndicator(checking_));
    checkingText_ = wrappingLabel(checking_);
    rowOf(checking_)->addWidget(checkingText_, 1);
    column_->addWidget(checking_);

    applying_ = new QWidget(content);
    auto* applyingColumn = new QVBoxLayout(applying_);
    applyingColumn->setContentsMargins(0, 0, 0, 0);
    applyingColumn->setSpacing(8);
    progress_ = new QProgressBar(applying_);
    progress_->setObjectName(QStringLiteral("applyProgressBar"));
    // The bar carries no text because the label below gives the counts; refresh() also makes that
    // label's text the bar's accessible name.
    progress_->setTextVisible(false);
    progress_->setMinimumWidth(320);
    applyingColumn->addWidget(progress_);
    progressText_ = wrappingLabel(applying_);
    progressText_->setObjectName(QStringLiteral("applyProgress"));
    applyingColumn->addWidget(progressText_);
    stop_ = new QPushButton(applying_);
    stop_->setObjectName(QStringLiteral("stop"));
    applyingColumn->addWidget(stop_, 0, Qt::AlignLeft);
    stopNote_ = wrappingLabel(applying_);
    applyingColumn->addWidget(stopNote_);
    column_->addWidget(applying_);
    // This only requests a stop. The applying part stays visible until the run is no longer busy
    // with it, with the button greyed once the request is noted.
    connect(stop_, &QPushButton::clicked, this, [this] { session_.run().stopRun(); });

    idle_ = new QWidget(content);
    auto* idleColumn = new QVBoxLayout(idle_);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(14);
    result_ = new IconLine(idle_);
    result_->setObjectName(QStringLiteral("applyResult"));
    idleColumn->addWidget(result_);
    // After the moves: the next step, and where they went.
    afterApply_ = hbox(idle_, 12);
    verifyNow_ = new QPushButton(afterApply_);
    verifyNow_->setObjectName(QStringLiteral("verifyNow"));
    style::makeProminent(*verifyNow_);
    revealDestination_ = new QPushButton(afterApply_);
    revealDestination_->setObjectName(QStringLiteral("revealDestination"));
    rowOf(afterApply_)->addWidget(verifyNow_);
    rowOf(afterApply_)->addWidget(revealDestination_);
    rowOf(afterApply_)->addStretch(1);
    idleColumn->addWidget(afterApply_);
    connect(verifyNow_, &QPushButton::clicked, this, [this] {
        // Tested again at the click, because the button's enabled state dates from the last
        // refresh(). Returning before the stage is set keeps the user on this screen when a task
        // is running.
        if (session_.run().busy() != Busy::none) return;
        session_.setStage(Stage::verify);
        session_.setSelectedEarlierID(std::nullopt);
        session_.run().startVerify();
    });
    revealer_ = new Revealer(QDBusConnection::sessionBus(), this);
    connect(revealDestination_, &QPushButton::clicked, this, [this] {
        // The root is read at the click and not stored, so a changed destination is followed and a
        // missing one does nothing.
        if (const std::optional<std::string> root = session_.destinationRoot()) {
            revealer_->reveal(QString::fromStdString(*root));
        }
    });
    complete_ = wrappingLabel(idle_);
    complete_->setObjectName(QStringLiteral("applyComplete"));
    idleColumn->addWidget(complete_);
    noPlan_ = wrappingLabel(idle_);
    noPlan_->setObjectName(QStringLiteral("applyNoPlan"));
    idleColumn->addWidget(noPlan_);
    // The text at the column's full width with its button below: squeezed beside a stretch,
    // it wrapped into a sliver.
    block_ = new QWidget(idle_);
    auto* blockColumn = new QVBoxLayout(block_);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(8);
    blockText_ = new MessageLabel(block_);
    blockText_->setObjectName(QStringLiteral("applyBlock"));
    recheck_ = new QPushButton(block_);
    recheck_->setObjectName(QStringLiteral("recheck"));
    blockColumn->addWidget(blockText_);
    blockColumn->addWidget(recheck_, 0, Qt::AlignLeft);
    idleColumn->addWidget(block_);
    connect(recheck_, &QPushButton::clicked, this, [this] { session_.review().recheck(); });
    applyRow_ = new QWidget(idle_);
    auto* applyColumn = new QVBoxLayout(applyRow_);
    applyColumn->setContentsMargins(0, 0, 0, 0);
    applyColumn->setSpacing(6);
    apply_ = new QPushButton(applyRow_);
    apply_->setObjectName(QStringLiteral("applyButton"));
    style::makeProminent(*apply_);
    applyColumn->addWidget(apply_, 0, Qt::AlignLeft);
    applyNote_ = wrappingLabel(applyRow_);
    applyColumn->addWidget(applyNote_);
    idleColumn->addWidget(applyRow_);
    // The click starts the preparation, not the moves: while busy is `preparing`, refresh() hides
    // the idle part, this button with it, and shows the checking row.
    connect(apply_, &QPushButton::clicked, this, [this] { session_.run().prepareApply(); });
    undo_ = new QPushButton(idle_);
    undo_->setObjectName(QStringLiteral("undoButton"));
    idleColumn->addWidget(undo_, 0, Qt::AlignLeft);
    connect(undo_, &QPushButton::clicked, this, [this] {
        // The same sequence as for verifyNow_: the busy guard, the stage, the cleared selection,
        // then the task. The undo is given no id, in line with the selection just cleared.
        if (session_.run().busy() != Busy::none) return;
        session_.setStage(Stage::verify);
        session_.setSelectedEarlierID(std::nullopt);
        session_.run().prepareUndo(std::nullopt);
    });
    // The message sits below all three parts, and the stretch comes last so that spare height
    // gathers at the bottom and not between the rows.
    column_->addWidget(idle_);
    column_->addWidget(message_);
    column_->addStretch(1);
    // Has to stay behind the last widget made: refresh() dereferences all of them without null
    // checks, so no refresh may come earlier.
    follow();
}

// Sets each text and state anew from the current session and strings, so it can be repeated at
// will and a change of language shows with the next pass.
void ApplyView::refresh() {
    const Strings& s = localizer_.strings();
    const bool resume = session_.run().resumePending();
    const Busy busy = session_.run().busy();
    title_->setText(s.text(resume ? key::resumeTitle : key::applyTitle));

    // The preparation's checks, or the review's validation of the rows it would apply.
    checking_->setVisible(busy == Busy::preparing || session_.review().checking());
    checkingText_->setText(s.text(key::applyChecking));
    style::makeSecondary(*checkingText_);

    applying_->setVisible(busy == Busy::applying);
    const RunProgress progress = session_.run().progress();
    setProgress(*progress_, progress.done, progress.total);
    progressText_->setText(s.text(key::applyProgress, {progress.done, progress.total}));
    style::makeSecondary(*progressText_);
    progress_->setAccessibleName(progressText_->text());
    label(*stop_, s.text(key::applyStop));
    // The move in flight finishes first; a second press would do nothing.
    stop_->setEnabled(busy == Busy::applying && !session_.run().stopRequested());
    stopNote_->setText(s.text(key::applyStopNote));
    style::makeSecondary(*stopNote_, true);

    // Hidden for these two tasks only. During another task the part stays, with its verify,
    // recheck and undo buttons disabled. The review's own check can also run while nothing is
    // busy, and then the checking row stands above this part.
    idle_->setVisible(busy != Busy::preparing && busy != Busy::applying);
    const std::optional<ApplyResult>& applied = session_.run().applyResult();
    result_->setVisible(applied.has_value());
    // Three outcomes. A stopped run shows just the number moved. A finished run shows the number
    // and the size with a check mark. If, say, 12 files were moved and 2 were still being written,
    // a second line names the 2 and a warning triangle replaces the check mark.
    if (applied) {
        if (applied->cancelled) {
            result_->setContent(Symbol::pauseCircle, s.text(key::applyStopped, {applied->moved}));
        } else {
            QString text = s.text(key::applyMovedBytes, {s.text(key::groupCount, {applied->moved}),
                                                         byteText(applied->bytes, s.locale())});
            const auto held = static_cast<std::int64_t>(applied->stillBeingWritten.size());
            if (held > 0) text += QLatin1Char('\n') + s.text(key::applyStillWriting, {held});
            result_->setContent(
                held > 0 ? Symbol::exclamationmarkTriangle : Symbol::checkmarkCircle, text);
        }
    }
    // Offered after a full run that has a log; a stopped run gets neither button, although undo_
    // below still depends on the log alone.
    afterApply_->setVisible(applied && !applied->cancelled && session_.logPresent());
    label(*verifyNow_, s.text(key::applyVerifyNow));
    verifyNow_->setEnabled(busy == Busy::none);
    label(*revealDestination_, s.text(key::applyRevealDestination));
    revealDestination_->setEnabled(session_.destinationRoot().has_value());
    const bool logPresent = session_.logPresent();
    // A log with nothing to resume and no result in hand: there are no counts to show, so a fixed
    // line stands in for the result.
    complete_->setVisible(logPresent && !resume && !applied);
    complete_->setText(s.text(key::applyComplete));
    style::makeSecondary(*complete_);

    const bool noRows = session_.review().rows().empty();
    noPlan_->setVisible(noRows);
    noPlan_->setText(s.text(key::applyNoPlan));
    style::makeSecondary(*noPlan_);
    const std::optional<ApplyBlock> block = session_.run().applyBlock();
    // Only a block of kind `problems` with at least one counted problem replaces the apply row
    // with the block text. Any other block, or a count of 0, leaves the row in place and merely
    // disables its button through !block further down.
    const bool problems =
        block && block->kind == ApplyBlock::Case::problems && session_.review().problemCount() >= 1;
    blockText_->setIconName(s.text(key::a11yProblem));
    // With the folder to tidy gone every row has a problem: one line says why. Looked at only
    // when the plan has problems, so a run's progress never redraws through the disk.
    const std::optional<std::string>& source = session_.source();
    // isDir() is false for a missing path and also for a file that has taken the folder's place,
    // so both count as gone.
    const bool sourceGone =
        problems && source && !QFileInfo(QString::fromStdString(*source)).isDir();
    // `problems` is tested first because it implies that block holds a value; only then may *block
    // be read.
    blockText_->setMessage(!problems    ? std::nullopt
                           : sourceGone ? std::optional(s.text(key::applySourceGone))
                                        : std::optional(applyBlockText(s, *block)));
    block_->setVisible(!noRows && problems);
    label(*recheck_, s.text(key::reviewRecheck));
    recheck_->setEnabled(busy == Busy::none);
    // A log hides the row, as the plan has then been carried out, unless a resume is pending: in
    // that case the row comes back with the resume label.
    applyRow_->setVisible(!noRows && !problems && (resume || !logPresent));
    label(*apply_, s.text(resume ? key::resumeButton : key::applyButton));
    apply_->setEnabled(!block);
    applyNote_->setText(s.text(key::applyNote));
    style::makeSecondary(*applyNote_, true);

    // Tied to the log and not to the result, so a stopped run that left a log offers undo as well.
    undo_->setVisible(logPresent);
    label(*undo_, s.text(key::undoButton));
    undo_->setEnabled(busy == Busy::none);

    showRunError();
}

// ---- VerifyView.

}  // namespace pallisto::app
