#include "app/ui/confirm_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/localizer.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/style.h"
#include "core/apply.h"

namespace pallisto::app {

ConfirmSheet::ConfirmSheet(Localizer& localizer, ContentOf contentOf, QWidget* parent)
    : QDialog(parent), localizer_(localizer), contentOf_(std::move(contentOf)) {
    setMinimumWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    title_ = new QLabel(this);
    QFont headline = title_->font();
    headline.setBold(true);
    title_->setFont(headline);
    title_->setTextFormat(Qt::PlainText);
    column->addWidget(title_);
    lineColumn_ = new QVBoxLayout;
    lineColumn_->setSpacing(2);
    column->addLayout(lineColumn_);

    typeCount_ = new QLabel(this);
    typeCount_->setTextFormat(Qt::PlainText);
    column->addWidget(typeCount_);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("confirmField"));
    field_->setFixedWidth(200);
    typeCount_->setBuddy(field_);
    column->addWidget(field_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("confirmCancel"));
    // Only the action is the default button, so Return never cancels.
    cancel_->setAutoDefault(false);
    action_ = new QPushButton(this);
    action_->setObjectName(QStringLiteral("confirmAction"));
    action_->setAutoDefault(false);
    action_->setDefault(true);
    style::makeProminent(*action_);
    buttons->addWidget(cancel_);
    buttons->addWidget(action_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(action_, &QPushButton::clicked, this, &ConfirmSheet::confirm);
    connect(field_, &QLineEdit::textChanged, this, &ConfirmSheet::typedChanged);
    connect(&localizer_, &Localizer::stringsChanged, this, &ConfirmSheet::retranslate);
    retranslate();
    field_->setFocus(Qt::OtherFocusReason);
}

void ConfirmSheet::retranslate() {
    const Strings& s = localizer_.strings();
    content_ = contentOf_(s);
    setWindowTitle(content_.title);
    title_->setText(content_.title);
    for (QLabel* line : lines_) delete line;
    lines_.clear();
    for (const QString& text : content_.lines) {
        auto* line = new QLabel(text, this);
        line->setObjectName(QStringLiteral("confirmLine"));
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        lineColumn_->addWidget(line);
        lines_.append(line);
    }
    typeCount_->setText(s.text(key::applyTypeCount, {content_.count}));
    style::makeSecondary(*typeCount_);
    field_->setPlaceholderText(s.text(key::applyField));
    field_->setAccessibleName(s.text(key::applyField));
    cancel_->setText(s.text(key::applyCancel));
    cancel_->setAccessibleName(cancel_->text());
    action_->setText(content_.action);
    action_->setAccessibleName(content_.action);
    typedChanged();
}

void ConfirmSheet::typedChanged() {
    action_->setEnabled(Confirmation::matches(field_->text().toStdString(), content_.count));
}

void ConfirmSheet::confirm() {
    // The dialog's Return reaches a disabled default button too; it must do nothing then.
    if (!action_->isEnabled()) return;
    // The sheet does not close itself here. The callback gets the typed text, not just the fact
    // that it matched.
    if (content_.onConfirm) content_.onConfirm(field_->text());
}

ConfirmSheet* makeApplySheet(SessionModel& session, Localizer& localizer, QWidget* parent) {
    auto contentOf = [&session](const Strings& s) {
        const bool resume = session.run().resumePending();
        ConfirmSheet::Content content;
        content.title = s.text(resume ? key::resumeConfirmTitle : key::applyConfirmTitle);
        content.action = s.text(resume ? key::resumeConfirm : key::applyMove);
        if (const PreparedApply* prepared = session.run().preparedApply()) {
            content.lines = applySummaryLines(s, *prepared);
            content.count = prepared->moveCount();
        }
        content.onConfirm = [&session](const QString& typed) { session.run().confirmApply(typed); };
        return content;
    };
    auto* sheet = new ConfirmSheet(localizer, contentOf, parent);
    sheet->setObjectName(QStringLiteral("applySheet"));
    return sheet;
}

namespace {

ConfirmSheet::Content undoContent(SessionModel& session, const Strings& s) {
    ConfirmSheet::Content content;
    content.title = s.text(key::undoConfirmTitle);
    content.action = s.text(key::undoConfirm);
    if (const PreparedUndo* prepared = session.run().preparedUndo()) {
        content.count = static_cast<std::int64_t>(prepared->count());
        content.lines << s.text(key::undoLine, {content.count});
        // A torn last line belongs to a move made but not logged, which undo finds and logs.
        if (prepared->truncatedTail())
            content.lines << s.text(prepared->recovered().empty() ? key::undoTruncated
                                                                  : key::undoTruncatedRecovered);
    }
    content.onConfirm = [&session](const QString& typed) { session.run().confirmUndo(typed); };
    return content;
}

}  // namespace

// The content function captures the session rather than this object, because the base constructor
// already calls it before the body here runs.
UndoSheet::UndoSheet(SessionModel& session, Localizer& localizer, QWidget* parent)
    : ConfirmSheet(
          localizer, [&session](const Strings& s) { return undoContent(session, s); }, parent) {
    setObjectName(QStringLiteral("undoSheet"));
}

}  // namespace pallisto::app
