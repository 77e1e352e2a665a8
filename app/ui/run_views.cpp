/*
 * Draws the screens of a run: applying the plan, verifying or undoing the open log, and an earlier
 * run from the archive. Each screen builds its widgets once and ends its constructor with
 * follow(), which connects refresh() to the session and the language. Button presses call session
 * operations, and refresh() then reads the session's state to decide which groups are visible,
 * which buttons are enabled and what they say. Apart from the id of an earlier run, the screens
 * keep no copy of that state. The text accessors read the widgets back and return an empty string
 * for what is hidden.
 */
#include "app/ui/run_views.h"

#include <QDBusConnection>
#include <QFileInfo>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

#include "app/model/localizer.h"
#include "app/model/review_types.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/folder_row.h"
#include "app/ui/message_label.h"
#include "app/ui/reveal.h"
#include "app/ui/run_lists.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {

// At most this many verify problems are listed.
constexpr int listedProblems = 200;

// Tests visibility relative to the direct parent, so only the widget's own hidden state counts and
// the answer does not depend on the window being on screen. A hidden ancestor goes unnoticed:
// callers whose widget sits in a group check that group first.
QString shown(const QWidget* widget, const QString& text) {
    return widget->isVisibleTo(widget->parentWidget()) ? text : QString();
}

QWidget* hbox(QWidget* parent, int spacing) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return row;
}

// Valid only for a row made by hbox(): the cast to QHBoxLayout is not checked at run time.
QHBoxLayout* rowOf(QWidget* row) {
    return static_cast<QHBoxLayout*>(row->layout());
}

QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // Paths and names are shown in these labels, and plain text keeps a name with angle brackets
    // from being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A small indeterminate indicator of work in flight.
QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // Equal bounds of 0 make QProgressBar show activity instead of a share done.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(80);
    return bar;
}

QFont headlineFont() {
    QFont font;
    font.setBold(true);
    return font;
}

// Every button of the screens is named by its text for the accessibility tree.
void label(QPushButton& button, const QString& text) {
    button.setText(text);
    button.setAccessibleName(text);
}

}  // namespace

void setProgress(QProgressBar& bar, std::int64_t done, std::int64_t total) {
    // At least 1, because a total of 0 would give the range 0 to 0, which QProgressBar shows as
    // busy. A done count below 0 or above the total is pulled to the nearest end.
    total = std::max<std::int64_t>(total, 1);
    done = std::clamp<std::int64_t>(done, 0, total);
    constexpr std::int64_t limit = std::numeric_limits<int>::max();
    // QProgressBar takes int, so larger totals are divided. A total of 3,000,000,000 gives 1 + 1 =
    // 2 as scale and a range up to 1,500,000,000; done is divided by the same 2. Totals within int
    // keep a scale of 1 and their exact counts.
    const std::int64_t scale = total > limit ? total / limit + 1 : 1;
    bar.setRange(0, static_cast<int>(total / scale));
    bar.setValue(static_cast<int>(done / scale));
}

// ---- IconLine.

IconLine::IconLine(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    // The symbol stays level with the first line of a text that wraps.
    row->addWidget(icon_, 0, Qt::AlignTop);
    text_ = wrappingLabel(this);
    row->addWidget(text_, 1);
}

void IconLine::setContent(Symbol symbol, const QString& text) {
    const int size = style::inlineIconSize();
    icon_->setPixmap(icon(symbol).pixmap(size, size));
    icon_->setAccessibleName(text);
    text_->setText(text);
}

// Empty when the line itself was hidden by its parent's refresh, even though the label still holds
// the last text.
QString IconLine::text() const {
    return shown(this, text_->text());
}

// ---- UndoReportView.

UndoReportView::UndoReportView(QWidget* parent) : QWidget(parent) {
    // The order in this column is the order of the report: what went back, then each kind of
    // leftover as a sentence with its list, then the closing line. setResult() decides which of
    // them show.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    restored_ = new IconLine(this);
    restored_->textLabel().setFont(headlineFont());
    column->addWidget(restored_);
    missing_ = wrappingLabel(this);
    column->addWidget(missing_);
    missingList_ = new LineListView(60, 140, this);
    missingList_->setObjectName(QStringLiteral("missingList"));
    column->addWidget(missingList_);
    conflicts_ = wrappingLabel(this);
    column->addWidget(conflicts_);
    conflictList_ = new LineListView(100, 200, this);
    conflictList_->setObjectName(QStringLiteral("conflictList"));
    column->addWidget(conflictList_);
    foldersLeft_ = wrappingLabel(this);
    column->addWidget(foldersLeft_);
    foldersLeftList_ = new LineListView(60, 140, this);
    foldersLeftList_->setObjectName(QStringLiteral("foldersLeftList"));
    column->addWidget(foldersLeftList_);
    closing_ = wrappingLabel(this);
    column->addWidget(closing_);
}

void UndoReportView::setResult(const UndoResult& result, const Strings& s) {
    restored_->setContent(Symbol::arrowUturnBackwardCircle,
                          s.text(key::undoRestored, {result.restored}));
    QStringList missing;
    QStringList conflicts;
    for (const UndoSkip& skip : result.skipped) {
        // A conflict is named by its source, the place the item should return to, with the reason
        // after a colon. Any other skip is named by its destination, where the item was no longer
        // found.
        if (skip.isConflict) {
            conflicts << displayPath(skip.entry.source) + QStringLiteral(": ") +
                             textOf(s, skip.kind);
        } else {
            missing << displayPath(skip.entry.destination);
        }
    }
    // The count in the sentence is that of the list below it, so both come from the same
    // QStringList and are hidden together when it is empty.
    missing_->setText(s.text(key::undoMissing, {std::int64_t(missing.size())}));
    missing_->setVisible(!missing.isEmpty());
    missingList_->setLines(missing);
    missingList_->setAccessibleName(missing_->text());
    missingList_->setVisible(!missing.isEmpty());
    conflicts_->setText(s.text(key::undoConflicts, {std::int64_t(conflicts.size())}));
    conflicts_->setVisible(!conflicts.isEmpty());
    conflictList_->setLines(conflicts);
    conflictList_->setAccessibleName(conflicts_->text());
    conflictList_->setVisible(!conflicts.isEmpty());
    QStringList foldersLeft;
    for (const FolderLeft& folder : result.foldersLeft) foldersLeft << displayPath(folder.path);
    foldersLeft_->setText(s.text(key::undoFoldersLeft, {std::int64_t(foldersLeft.size())}));
    foldersLeft_->setVisible(!foldersLeft.isEmpty());
    foldersLeftList_->setLines(foldersLeft);
    foldersLeftList_->setAccessibleName(foldersLeft_->text());
    foldersLeftList_->setVisible(!foldersLeft.isEmpty());
    // Nothing skipped, yet the log stays open (empty, or cut short): nothing more to put back
    // from it, but it was not filed as undone.
    const bool nothingSkipped = result.skipped.empty();
    // The closing line depends on whether the log was renamed, but it shows only if nothing was
    // skipped and no folder stayed. With one conflict, for instance, the text is set and the line
    // stays hidden.
    closing_->setText(s.text(result.renamedLog ? key::undoAllBack : key::undoNothing));
    if (result.renamedLog) {
        // Puts the normal colours back, as the same label may have been made secondary for an
        // earlier result.
        closing_->setPalette(QPalette());
    } else {
        style::makeSecondary(*closing_);
    }
    // Folders left behind: not everything is as it was.
    closing_->setVisible(nothingSkipped && foldersLeft.isEmpty());
}

QString UndoReportView::missingText() const {
    return shown(missing_, missing_->text());
}
QString UndoReportView::conflictsText() const {
    return shown(conflicts_, conflicts_->text());
}
QString UndoReportView::foldersLeftText() const {
    return shown(foldersLeft_, foldersLeft_->text());
}
QString UndoReportView::closingText() const {
    return shown(closing_, closing_->text());
}

// ---- RunScreen.

RunScreen::RunScreen(SessionModel& session, Localizer& localizer, QWidget* parent)
    : QWidget(parent), session_(session), localizer_(localizer) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setSpacing(14);
    title_ = new QLabel(content);
    title_->setObjectName(QStringLiteral("screenTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(style::titleFont());
    column_->addWidget(title_);
    // Not added to the column here: ApplyView puts it under its groups, VerifyView and
    // EarlierRunView above their undo reports.
    message_ = new MessageLabel(content);
    message_->setObjectName(QStringLiteral("runError"));
    message_->hide();
}

// Called last in each derived constructor, because refresh() is virtual and uses widgets that
// exist only by then. The first call draws the current state without waiting for a signal.
void RunScreen::follow() {
    connect(&session_, &SessionModel::changed, this, &RunScreen::refresh);
    connect(&localizer_, &Localizer::stringsChanged, this, &RunScreen::refresh);
    refresh();
}

void RunScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A spontaneous event, such as a window coming back from being minimised, must not move the
    // focus away from the control in use.
    if (event->spontaneous()) return;
    // The first enabled control takes the focus, so Tab starts at the top of the screen.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // Hidden groups keep their buttons as children, so visibility is checked up to this screen
        // and not only on the button.
        if (button->isVisibleTo(this) && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void RunScreen::showRunError() {
    const Strings& s = localizer_.strings();
    message_->setIconName(s.text(key::a11yProblem));
    if (session_.runError()) {
        // The qualification is needed: inside the class, the member messageText() hides the free
        // function of that name.
        message_->setMessage(app::messageText(s, *session_.runError()));
    } else {
        message_->setMessage(std::nullopt);
    }
}

QString RunScreen::messageText() const {
    return message_->shownText();
}

// ---- ApplyView.

ApplyView::ApplyView(SessionModel& session, Localizer& localizer, QWidget* parent)
    : RunScreen(session, localizer, parent) {
    setObjectName(QStringLiteral("apply"));
    // The base keeps no member for the scrolled content, so it is reached through the title, which
    // is a direct child of it.
    QWidget* content = title_->parentWidget();

    // Three groups share the column and refresh() shows one at a time: checking_ while the run is
    // prepared, applying_ while items move, idle_ in any other state, including while a verify or
    // an undo is running.
    checking_ = hbox(content, 8);
    rowOf(checking_)->addWidget(busyIndicator(checking_));
    checkingText_ = wrappingLabel(checking_);
    rowOf(checking_)->addWidget(checkingText_, 1);
    column_->addWidget(checking_);

    applying_ = new QWidget(content);
    auto* applyingColumn = new QVBoxLayout(applying_);
    applyingColumn->setContentsMargins(0, 0, 0, 0);
    applyingColumn->setSpacing(8);
    progress_ = new QProgressBar(applying_);
    progress_->setTextVisible(false);
    progress_->setMinimumWidth(320);
    applyingColumn->addWidget(progress_);
    progressText_ = wrappingLabel(applying_);
    applyingColumn->addWidget(progressText_);
    stop_ = new QPushButton(applying_);
    stop_->setObjectName(QStringLiteral("stop"));
    applyingColumn->addWidget(stop_, 0, Qt::AlignLeft);
    stopNote_ = wrappingLabel(applying_);
    applyingColumn->addWidget(stopNote_);
    column_->addWidget(applying_);
    // This only asks the run to stop. refresh() disables the button once the session reports the
    // request.
    connect(stop_, &QPushButton::clicked, this, [this] { session_.stopRun(); });

    idle_ = new QWidget(content);
    auto* idleColumn = new QVBoxLayout(idle_);
    idleColumn->setContentsMargins(0, 0, 0, 0);
    idleColumn->setSpacing(14);
    result_ = new IconLine(idle_);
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
        // The enabled state dates from the last refresh, so the session is asked again at the
        // press. Leaving before setStage() avoids a change of stage without a verify to go with
        // it.
        if (session_.busy() != Busy::none) return;
        session_.setStage(Stage::verify);
        // Deselecting the earlier run and setting the stage come before the start, so the session
        // already points at the open run when the verify begins.
        session_.setSelectedEarlierID(std::nullopt);
        session_.startVerify();
    });
    revealer_ = new Revealer(QDBusConnection::sessionBus(), this);
    connect(revealDestination_, &QPushButton::clicked, this, [this] {
        // The root is read at the press and may be absent; then nothing is revealed. refresh()
        // disables the button in that case too.
        if (const std::optional<std::string> root = session_.destinationRoot()) {
            revealer_->reveal(QString::fromStdString(*root));
        }
    });
    complete_ = wrappingLabel(idle_);
    idleColumn->addWidget(complete_);
    noPlan_ = wrappingLabel(idle_);
    idleColumn->addWidget(noPlan_);
    // The text at the column's full width with its button below: squeezed beside a stretch,
    // it wrapped into a sliver.
    block_ = new QWidget(idle_);
    auto* blockColumn = new QVBoxLayout(block_);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(8);
    blockText_ = new MessageLabel(block_);
    recheck_ = new QPushButton(block_);
    blockColumn->addWidget(blockText_);
    blockColumn->addWidget(recheck_, 0, Qt::AlignLeft);
    idleColumn->addWidget(block_);
    connect(recheck_, &QPushButton::clicked, this, [this] { session_.recheck(); });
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
    // One button serves a new run and a resumed one: refresh() changes its text, and the call is
    // the same for both.
    connect(apply_, &QPushButton::clicked, this, [this] { session_.prepareApply(); });
    undo_ = new QPushButton(idle_);
    undo_->setObjectName(QStringLiteral("undoButton"));
    idleColumn->addWidget(undo_, 0, Qt::AlignLeft);
    connect(undo_, &QPushButton::clicked, this, [this] {
        if (session_.busy() != Busy::none) return;
        session_.setStage(Stage::verify);
        session_.setSelectedEarlierID(std::nullopt);
        // The absent argument means the open log; EarlierRunView passes an archived run instead.
        // As with the verify button, the stage and the selection are settled first.
        session_.prepareUndo(std::nullopt);
    });
    column_->addWidget(idle_);
    // The message line sits outside the three groups, so a run error can show whichever of them is
    // visible.
    column_->addWidget(message_);
    column_->addStretch(1);
    follow();
}

// Derives the whole screen from the session, independent of what was drawn before. Hidden groups
// get their texts too, so they are in the right language when they appear.
void ApplyView::refresh() {
    const Strings& s = localizer_.strings();
    const bool resume = session_.resumePending();
    const Busy busy = session_.busy();
    title_->setText(s.text(resume ? key::resumeTitle : key::applyTitle));

    checking_->setVisible(busy == Busy::preparing);
    checkingText_->setText(s.text(key::applyChecking));
    style::makeSecondary(*checkingText_);

    applying_->setVisible(busy == Busy::applying);
    const RunProgress progress = session_.progress();
    // The bar may work with scaled counts; the sentence below it uses the real ones and doubles as
    // the bar's accessible name.
    setProgress(*progress_, progress.done, progress.total);
    progressText_->setText(s.text(key::applyProgress, {progress.done, progress.total}));
    style::makeSecondary(*progressText_);
    progress_->setAccessibleName(progressText_->text());
    label(*stop_, s.text(key::applyStop));
    // The move in flight finishes first; a second press would do nothing.
    stop_->setEnabled(busy == Busy::applying && !session_.stopRequested());
    stopNote_->setText(s.text(key::applyStopNote));
    style::makeSecondary(*stopNote_, true);

    idle_->setVisible(busy != Busy::preparing && busy != Busy::applying);
    const std::optional<ApplyResult>& applied = session_.applyResult();
    result_->setVisible(applied.has_value());
    if (applied) {
        // A stopped run reports only how many items moved. A finished one adds the bytes and, if
        // some files were still being written, a second line with their number; two such files
        // also turn the check mark into a warning triangle.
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
    // Offered after a run that was not stopped, and only while its log exists: the verify started
    // from here reads from an open log, so the row goes away with it.
    afterApply_->setVisible(applied && !applied->cancelled && session_.logPresent());
    label(*verifyNow_, s.text(key::applyVerifyNow));
    verifyNow_->setEnabled(busy == Busy::none);
    label(*revealDestination_, s.text(key::applyRevealDestination));
    revealDestination_->setEnabled(session_.destinationRoot().has_value());
    const bool logPresent = session_.logPresent();
    // Covers a log that is neither waiting to be resumed nor explained by an apply result in this
    // session. With a result at hand, result_ speaks instead.
    complete_->setVisible(logPresent && !resume && !applied);
    complete_->setText(s.text(key::applyComplete));
    style::makeSecondary(*complete_);

    const bool noRows = session_.rows().empty();
    noPlan_->setVisible(noRows);
    noPlan_->setText(s.text(key::applyNoPlan));
    style::makeSecondary(*noPlan_);
    const std::optional<ApplyBlock> block = session_.applyBlock();
    // Only a block caused by problems, with at least one counted, gets a text and a recheck
    // button. Other kinds of block just disable the apply button further down.
    const bool problems =
        block && block->kind == ApplyBlock::Case::problems && session_.problemCount() >= 1;
    block_->setVisible(!noRows && problems);
    blockText_->setIconName(s.text(key::a11yProblem));
    // With the folder to tidy gone every row has a problem: one line says why.
    const std::optional<std::string>& source = session_.source();
    // Looks at the disk on each refresh, so the answer follows a folder that vanished or came
    // back. With no source set, this is false and the general text is used.
    const bool sourceGone = source && !QFileInfo(QString::fromStdString(*source)).isDir();
    // The test for problems must come first: it is true only when a block exists, which makes the
    // dereference in the last branch valid.
    blockText_->setMessage(!problems    ? std::nullopt
                           : sourceGone ? std::optional(s.text(key::applySourceGone))
                                        : std::optional(applyBlockText(s, *block)));
    block_->setVisible(!noRows && problems);
    label(*recheck_, s.text(key::reviewRecheck));
    recheck_->setEnabled(busy == Busy::none);
    // The row needs a plan without problems, and either no log or one to resume. A present log
    // with nothing to resume means the moves are done, so the row gives way to the result or
    // complete_ and the undo button.
    applyRow_->setVisible(!noRows && !problems && (resume || !logPresent));
    label(*apply_, s.text(resume ? key::resumeButton : key::applyButton));
    // Any block disables the button, also the kinds that have no explanation in block_.
    apply_->setEnabled(!block);
    applyNote_->setText(s.text(key::applyNote));
    style::makeSecondary(*applyNote_, true);

    undo_->setVisible(logPresent);
    label(*undo_, s.text(key::undoButton));
    undo_->setEnabled(busy == Busy::none);

    showRunError();
}

// Two levels are checked: the idle group here, and the result line's own state inside
// IconLine::text().
QString ApplyView::resultText() const {
    return idle_->isVisibleTo(this) ? result_->text() : QString();
}
QString ApplyView::completeText() const {
    return idle_->isVisibleTo(this) ? shown(complete_, complete_->text()) : QString();
}
QString ApplyView::noPlanText() const {
    return idle_->isVisibleTo(this) ? shown(noPlan_, noPlan_->text()) : QString();
}
// blockText_ is never hidden on its own by refresh(), so its container block_ is checked along
// with the idle group.
QString ApplyView::blockText() const {
    return idle_->isVisibleTo(this) && block_->isVisibleTo(idle_) ? blockText_->shownText()
                                                                  : QString();
}
// The group decides here, not the label: progressText_ keeps its last text while applying_ is
// hidden.
QString ApplyView::progressText() const {
    return shown(applying_, progressText_->text());
}
bool ApplyView::checkingShown() const {
    return checking_->isVisibleTo(this);
}

// ---- VerifyView.

VerifyView::VerifyView(SessionModel& session, Localizer& localizer, QWidget* parent)
    : RunScreen(session, localizer, parent) {
    setObjectName(QStringLiteral("verify"));
    QWidget* content = title_->parentWidget();

    // Buttons and both activity groups share one row. Hidden widgets take no space in a layout, so
    // the progress appears right after the buttons, and the stretch at the end keeps everything to
    // the left.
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
    verifying_ = hbox(buttons, 8);
    verifyProgress_ = new QProgressBar(verifying_);
    verifyProgress_->setTextVisible(false);
    verifyProgress_->setMaximumWidth(120);
    checked_ = new QLabel(verifying_);
    checked_->setTextFormat(Qt::PlainText);
    cancel_ = new QPushButton(verifying_);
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
    connect(verify_, &QPushButton::clicked, this, [this] { session_.startVerify(); });
    connect(undo_, &QPushButton::clicked, this, [this] { session_.prepareUndo(std::nullopt); });
    connect(finish_, &QPushButton::clicked, this, [this] { session_.finish(); });
    // The same stop request as on the apply screen; the session knows which operation is running.
    connect(cancel_, &QPushButton::clicked, this, [this] { session_.stopRun(); });

    nothingMoved_ = wrappingLabel(content);
    column_->addWidget(nothingMoved_);
    column_->addWidget(message_);
    finishNote_ = wrappingLabel(content);
    column_->addWidget(finishNote_);

    // Everything about a verify sits in this one container, so refresh() can hide the headline,
    // summary, list and note in one step until there is a result.
    result_ = new QWidget(content);
    auto* resultColumn = new QVBoxLayout(result_);
    resultColumn->setContentsMargins(0, 0, 0, 0);
    resultColumn->setSpacing(6);
    headline_ = new IconLine(result_);
    headline_->textLabel().setFont(headlineFont());
    resultColumn->addWidget(headline_);
    summary_ = wrappingLabel(result_);
    // The summary can be selected with the mouse, so its lines can be copied.
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    resultColumn->addWidget(summary_);
    problems_ = new LineListView(120, 240, result_);
    problems_->setObjectName(QStringLiteral("problemList"));
    resultColumn->addWidget(problems_);
    showing_ = wrappingLabel(result_);
    resultColumn->addWidget(showing_);
    column_->addWidget(result_);

    undoReport_ = new UndoReportView(content);
    column_->addWidget(undoReport_);
    column_->addStretch(1);
    // Comes after the last widget is built, since refresh() touches all the groups above.
    follow();
}

void VerifyView::refresh() {
    const Strings& s = localizer_.strings();
    const Busy busy = session_.busy();
    const bool logPresent = session_.logPresent();
    title_->setText(s.text(key::verifyTitle));

    label(*verify_, s.text(key::verifyButton));
    label(*undo_, s.text(key::undoButton));
    // Verify and undo both work on the open log, so they need one, and they wait until no other
    // operation is running.
    verify_->setEnabled(busy == Busy::none && logPresent);
    undo_->setEnabled(busy == Busy::none && logPresent);
    // One answer from the session governs both the finish button and finishNote_, so the note does
    // not appear without its button.
    const bool canFinish = session_.canFinish();
    label(*finish_, s.text(key::verifyFinish));
    finish_->setToolTip(plainToolTip(s.text(key::verifyFinishNote)));
    finish_->setVisible(canFinish);

    verifying_->setVisible(busy == Busy::verifying);
    const RunProgress progress = session_.progress();
    setProgress(*verifyProgress_, progress.done, progress.total);
    checked_->setText(s.text(key::verifyChecked, {progress.done, progress.total}));
    style::makeSecondary(*checked_);
    verifyProgress_->setAccessibleName(checked_->text());
    label(*cancel_, s.text(key::setupCancel));
    // Active only while a verify runs and no stop was requested yet, so a second press cannot
    // repeat the request.
    cancel_->setEnabled(busy == Busy::verifying && !session_.stopRequested());
    undoing_->setVisible(busy == Busy::undoing);
    restoring_->setText(s.text(key::verifyRestoring));
    style::makeSecondary(*restoring_);

    // The report belongs here only when the open log was undone.
    const bool ownUndo = session_.undoResult() && !session_.undoneRunID();
    // With no log there are two cases: an undo of the open log just ended, and its report takes
    // this place, or there is nothing to verify and this line says so. The undo of an earlier run
    // sets undoneRunID() and does not count as the first case.
    nothingMoved_->setVisible(!logPresent && !ownUndo);
    nothingMoved_->setText(s.text(key::stageBlockedNothingMoved));
    style::makeSecondary(*nothingMoved_);
    showRunError();
    finishNote_->setVisible(canFinish);
    finishNote_->setText(s.text(key::verifyFinishNote));
    style::makeSecondary(*finishNote_, true);

    const std::optional<VerifyResult>& verified = session_.verifyResult();
    result_->setVisible(verified.has_value());
    if (verified) {
        const bool passed = !verified->failed();
        headline_->setContent(passed ? Symbol::checkmarkSeal : Symbol::exclamationmarkTriangle,
                              s.text(passed ? key::verifyPassed : key::verifyFailed));
        if (passed) {
            // Clears the error look a failed verify may have left on the same label; the bold font
            // set in the constructor stays.
            headline_->textLabel().setPalette(QPalette());
        } else {
            // makeError is followed by the headline font again, so the failed headline keeps its
            // weight whatever the styling does to the font.
            QFont font = headlineFont();
            style::makeError(headline_->textLabel());
            headline_->textLabel().setFont(font);
        }
        summary_->setText(verifySummaryLines(s, *verified).join(QLatin1Char('\n')));
        const std::vector<VerifyProblem>& all = verified->problems;
        QStringList lines;
        // With 350 problems, 200 are listed and showing_ appears with the total of 350; with
        // exactly 200, all are listed and it stays hidden. The cap keeps a badly failed run from
        // filling the list with one row per file.
        const std::size_t listed = std::min<std::size_t>(all.size(), listedProblems);
        for (std::size_t i = 0; i < listed; ++i) {
            // All issues of a path are joined into its single row, so the number of rows equals
            // the number of listed problems.
            QStringList issues;
            for (VerifyIssue issue : all[i].issues) issues << textOf(s, issue);
            lines << displayPath(all[i].path) + QStringLiteral(": ") +
                         issues.join(QLatin1Char(' '));
        }
        problems_->setLines(lines);
        // The headline names the list for the accessibility tree, so it must have its text by now.
        problems_->setAccessibleName(headline_->textLabel().text());
        problems_->setVisible(!all.empty());
        showing_->setVisible(all.size() > listed);
        showing_->setText(s.text(key::verifyShowing, {std::int64_t(all.size())}));
        style::makeSecondary(*showing_, true);
    }

    undoReport_->setVisible(ownUndo);
    // The result is dereferenced only under ownUndo, which implies that there is one. While
    // hidden, the report keeps its previous contents.
    if (ownUndo) undoReport_->setResult(*session_.undoResult(), s);
}

bool VerifyView::undoReportShown() const {
    return undoReport_->isVisibleTo(this);
}
// The container is checked first: before any verify it is hidden, although the headline inside it
// is not hidden itself.
QString VerifyView::headlineText() const {
    return result_->isVisibleTo(this) ? headline_->text() : QString();
}
QString VerifyView::summaryText() const {
    return result_->isVisibleTo(this) ? summary_->text() : QString();
}
// Needs both checks, as the note can be hidden inside a visible result when all the problems fit
// in the list.
QString VerifyView::showingText() const {
    return result_->isVisibleTo(this) ? shown(showing_, showing_->text()) : QString();
}
QString VerifyView::checkedText() const {
    return verifying_->isVisibleTo(this) ? checked_->text() : QString();
}
QString VerifyView::nothingMovedText() const {
    return shown(nothingMoved_, nothingMoved_->text());
}
QString VerifyView::finishNoteText() const {
    return shown(finishNote_, finishNote_->text());
}

// ---- EarlierRunView.

namespace {

// Returns a pointer into the session's own list, or null when the id is no longer there. It holds
// only until that list changes, so callers use it at once or copy the run.
const ArchivedRun* findRun(const SessionModel& session, const std::string& id) {
    for (const ArchivedRun& run : session.earlierRuns()) {
        if (run.id() == id) return &run;
    }
    return nullptr;
}

}  // namespace

// Keeps the id and not the run, because the run can leave the session's list while the screen is
// open; each refresh and each press looks it up anew.
EarlierRunView::EarlierRunView(SessionModel& session, Localizer& localizer, std::string id,
                               QWidget* parent)
    : RunScreen(session, localizer, parent), id_(std::move(id)) {
    setObjectName(QStringLiteral("earlierRun"));
    QWidget* content = title_->parentWidget();
    details_ = new QWidget(content);
    auto* detailColumn = new QVBoxLayout(details_);
    detailColumn->setContentsMargins(0, 0, 0, 0);
    detailColumn->setSpacing(10);
    count_ = wrappingLabel(details_);
    detailColumn->addWidget(count_);
    // Creates a name and value pair, stores both through the references, and returns the row. Only
    // the destination's row is kept, since refresh() hides it when the run has no destination
    // folder; the source's row stays with the details.
    auto addRow = [&](QLabel*& name, ElidedLabel*& value) {
        QWidget* row = hbox(details_, 12);
        name = new QLabel(row);
        name->setTextFormat(Qt::PlainText);
        name->setMinimumWidth(120);
        value = new ElidedLabel(row);
        rowOf(row)->addWidget(name);
        rowOf(row)->addWidget(value, 1);
        detailColumn->addWidget(row);
        return row;
    };
    addRow(sourceLabel_, source_);
    destinationRow_ = addRow(destinationLabel_, destination_);
    note_ = wrappingLabel(details_);
    detailColumn->addWidget(note_);
    QWidget* undoRow = hbox(details_, 8);
    undo_ = new QPushButton(undoRow);
    undo_->setObjectName(QStringLiteral("undoButton"));
    undoing_ = busyIndicator(undoRow);
    rowOf(undoRow)->addWidget(undo_);
    rowOf(undoRow)->addWidget(undoing_);
    rowOf(undoRow)->addStretch(1);
    detailColumn->addWidget(undoRow);
    column_->addWidget(details_);
    connect(undo_, &QPushButton::clicked, this, [this] {
        // The run is looked up again: the list may have changed since the screen was drawn.
        if (const ArchivedRun* run = findRun(session_, id_)) {
            // A copy, because preparing the undo may change the list of earlier runs and leave the
            // pointer dangling.
            const ArchivedRun copy = *run;
            session_.prepareUndo(copy);
        }
    });
    column_->addWidget(message_);
    undoReport_ = new UndoReportView(content);
    column_->addWidget(undoReport_);
    column_->addStretch(1);
    follow();
}

// Has two forms. While the run is listed, its date is the title and the details are filled in.
// Once it is gone, the details are hidden with their old texts, and the title and the undo report
// tell what happened.
void EarlierRunView::refresh() {
    const Strings& s = localizer_.strings();
    const ArchivedRun* run = findRun(session_, id_);
    details_->setVisible(run != nullptr);
    if (run) {
        title_->setFont(style::titleFont());
        title_->setText(runDateLong(run->date, s.locale()));
        count_->setText(s.text(key::groupCount, {run->moves}));
        sourceLabel_->setText(s.text(key::inspPath));
        // A run without a recorded source folder shows an empty value, while a missing destination
        // folder hides the whole row below.
        source_->setFullText(run->sourceFolder ? displayPath(*run->sourceFolder) : QString());
        source_->setAccessibleName(sourceLabel_->text() + QStringLiteral(": ") +
                                   source_->fullText());
        destinationRow_->setVisible(run->destinationFolder.has_value());
        destinationLabel_->setText(s.text(key::inspGoesTo));
        destination_->setFullText(run->destinationFolder ? displayPath(*run->destinationFolder)
                                                         : QString());
        destination_->setAccessibleName(destinationLabel_->text() + QStringLiteral(": ") +
                                        destination_->fullText());
        note_->setText(s.text(key::verifyEarlierNote));
        style::makeSecondary(*note_, true);
        label(*undo_, s.text(key::undoButton));
        undo_->setEnabled(session_.busy() == Busy::none);
        // Follows any undo in the session, not just one of this run; the button is disabled for
        // the same time.
        undoing_->setVisible(session_.busy() == Busy::undoing);
        undoing_->setAccessibleName(s.text(key::verifyRestoring));
    }
    showRunError();
    // Only this run's undo is reported here.
    const bool ours = session_.undoResult() && session_.undoneRunID() == id_;
    // Undone, the run is no longer listed: the title says what became of it.
    if (!run) title_->setText(s.text(ours ? key::footerRestored : key::verifyEarlier));
    // An undo of the open log leaves undoneRunID() absent, and an absent value does not equal any
    // id. So a given undo result is reported either here or in VerifyView, not in both.
    undoReport_->setVisible(ours);
    if (ours) undoReport_->setResult(*session_.undoResult(), s);
}

// Reads the visibility set by the last refresh and does not search the session again, so it agrees
// with what the screen shows.
bool EarlierRunView::found() const {
    return details_->isVisibleTo(this);
}
bool EarlierRunView::undoReportShown() const {
    return undoReport_->isVisibleTo(this);
}
// Goes through found() because the labels keep the last run's texts after it has left the list.
QString EarlierRunView::countText() const {
    return found() ? count_->text() : QString();
}
QString EarlierRunView::sourceText() const {
    return found() ? source_->fullText() : QString();
}
// Empty in two cases: the run is gone, or it has no destination folder and its row is hidden
// within the details.
QString EarlierRunView::destinationText() const {
    return found() && destinationRow_->isVisibleTo(details_) ? destination_->fullText() : QString();
}

}  // namespace pallisto::app
