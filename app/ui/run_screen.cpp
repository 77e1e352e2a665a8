/*
 * Builds the common frame of the run screens and the pieces they place in it. A derived screen
 * gets a scrolling column with a title, adds its own widgets, and ends its constructor with
 * follow(), which ties refresh() to the session, its two flows and the language, then draws once.
 * From there data runs one way: a change signal calls refresh(), which reads the session and fills
 * the widgets. UndoReportView and IconLine hold no state of their own beyond what their labels and
 * lists show.
 */
#include "app/ui/run_screen.h"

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
#include "app/ui/run_lists.h"
#include "app/ui/run_parts.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace run_parts {

QWidget* hbox(QWidget* parent, int spacing) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return row;
}

// The cast is unchecked, so the row must come from hbox(), which gives it a QHBoxLayout.
QHBoxLayout* rowOf(QWidget* row) {
    return static_cast<QHBoxLayout*>(row->layout());
}

QLabel* wrappingLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    // File names and paths end up in these labels; with automatic format detection, a name that
    // looks like markup would be rendered instead of shown.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// A small indeterminate indicator of work in flight.
QProgressBar* busyIndicator(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    // A range of 0 to 0 switches QProgressBar to its busy display, which needs no value.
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

}  // namespace run_parts

using namespace run_parts;

void setProgress(QProgressBar& bar, std::int64_t done, std::int64_t total) {
    // A total of 0 becomes 1, since a range of 0 to 0 would turn the bar into a busy indicator.
    // Clamping then keeps done inside the range, so 0 of 0 draws an empty bar.
    total = std::max<std::int64_t>(total, 1);
    done = std::clamp<std::int64_t>(done, 0, total);
    constexpr std::int64_t limit = std::numeric_limits<int>::max();
    // Dividing both counts by one factor keeps the ratio. For 2,500,000,000 of 5,000,000,000 the
    // quotient by the int limit is 2, the scale 3, and the bar shows 833,333,333 of 1,666,666,666.
    // The added 1 makes sure the scaled total fits an int.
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
    icon_->setObjectName(QStringLiteral("icon"));
    // Top alignment keeps the symbol at the first line when the text wraps; the text takes the
    // remaining width through its stretch of 1.
    row->addWidget(icon_, 0, Qt::AlignTop);
    text_ = wrappingLabel(this);
    text_->setObjectName(QStringLiteral("text"));
    row->addWidget(text_, 1);
}

void IconLine::setContent(Symbol symbol, const QString& text) {
    const int size = style::inlineIconSize();
    icon_->setPixmap(icon(symbol).pixmap(size, size));
    icon_->setAccessibleName(text);
    text_->setText(text);
}

// ---- UndoReportView.

UndoReportView::UndoReportView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("undoReport"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    restored_ = new IconLine(this);
    restored_->setObjectName(QStringLiteral("undoRestored"));
    restored_->textLabel().setFont(headlineFont());
    column->addWidget(restored_);
    missing_ = wrappingLabel(this);
    missing_->setObjectName(QStringLiteral("undoMissing"));
    column->addWidget(missing_);
    missingList_ = new LineListView(60, 140, this);
    missingList_->setObjectName(QStringLiteral("missingList"));
    column->addWidget(missingList_);
    conflicts_ = wrappingLabel(this);
    conflicts_->setObjectName(QStringLiteral("undoConflicts"));
    column->addWidget(conflicts_);
    conflictList_ = new LineListView(100, 200, this);
    conflictList_->setObjectName(QStringLiteral("conflictList"));
    column->addWidget(conflictList_);
    foldersLeft_ = wrappingLabel(this);
    foldersLeft_->setObjectName(QStringLiteral("undoFoldersLeft"));
    column->addWidget(foldersLeft_);
    foldersLeftList_ = new LineListView(60, 140, this);
    foldersLeftList_->setObjectName(QStringLiteral("foldersLeftList"));
    column->addWidget(foldersLeftList_);
    closing_ = wrappingLabel(this);
    closing_->setObjectName(QStringLiteral("undoClosing"));
    column->addWidget(closing_);
}

// Rewrites each part from the result, so one view can be filled again and again. Parts with no
// entries are hidden rather than left empty. The skips are split in two: a conflict is listed by
// its source with the reason, any other skip by its destination, where the item was expected.
void UndoReportView::setResult(const UndoResult& result, const Strings& s) {
    restored_->setContent(Symbol::arrowUturnBackwardCircle,
                          s.text(key::undoRestored, {result.restored}));
    QStringList missing;
    QStringList conflicts;
    for (const UndoSkip& skip : result.skipped) {
        if (skip.isConflict) {
            conflicts << displayPath(skip.entry.source) + QStringLiteral(": ") +
                             textOf(s, skip.kind);
        } else {
            missing << displayPath(skip.entry.destination);
        }
    }
    missing_->setText(s.text(key::undoMissing, {std::int64_t(missing.size())}));
    missing_->setVisible(!missing.isEmpty());
    missingList_->setLines(missing);
    // The list has no caption of its own for the accessibility tree, so it borrows the sentence
    // above it, which must be set first.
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
    closing_->setText(s.text(result.renamedLog ? key::undoAllBack : key::undoNothing));
    // The label is reused between results: without the default palette, the look makeSecondary
    // gave it for an earlier result could remain.
    if (result.renamedLog) {
        closing_->setPalette(QPalette());
    } else {
        style::makeSecondary(*closing_);
    }
    // Folders left behind: not everything is as it was.
    closing_->setVisible(nothingSkipped && foldersLeft.isEmpty());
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
    // The message line is created hidden and not yet in the column: each screen adds it where it
    // fits between its own widgets.
    message_ = new MessageLabel(content);
    message_->setObjectName(QStringLiteral("runError"));
    message_->hide();
}

// refresh() is pure virtual here and reads widgets the derived constructor creates, so this cannot
// run from the base constructor. Several of these signals may follow one operation, so refresh()
// must be repeatable without side effects that add up.
void RunScreen::follow() {
    connect(&session_, &SessionModel::changed, this, &RunScreen::refresh);
    connect(&session_.review(), &ReviewFlow::changed, this, &RunScreen::refresh);
    connect(&session_.run(), &RunFlow::changed, this, &RunScreen::refresh);
    connect(&localizer_, &Localizer::stringsChanged, this, &RunScreen::refresh);
    refresh();
}

void RunScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window
    // returns; the focus then stays where the user left it.
    if (event->spontaneous()) return;
    // The first enabled control takes the focus, so Tab starts at the top of the screen.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // isVisibleTo(this) also rejects a button inside a hidden group of the screen, which could
        // not usefully take the focus.
        if (button->isVisibleTo(this) && button->isEnabled()) {
            button->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void RunScreen::showRunError() {
    const Strings& s = localizer_.strings();
    message_->setIconName(s.text(key::a11yProblem));
    if (session_.run().runError()) {
        message_->setMessage(app::messageText(s, *session_.run().runError()));
    } else {
        // Passing no message clears the line, so an error disappears once the session no longer
        // reports one.
        message_->setMessage(std::nullopt);
    }
}

// ---- ApplyView.

}  // namespace pallisto::app
