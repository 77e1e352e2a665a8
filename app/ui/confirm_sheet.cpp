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

ConfirmSheet::ConfirmSheet(Localizer& localizer, Content content, QWidget* parent)
    : QDialog(parent), content_(std::move(content)) {
    const Strings& s = localizer.strings();
    setWindowTitle(content_.title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* title = new QLabel(content_.title, this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    title->setTextFormat(Qt::PlainText);
    column->addWidget(title);

    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    for (const QString& text : content_.lines) {
        auto* line = new QLabel(text, this);
        line->setTextFormat(Qt::PlainText);
        line->setWordWrap(true);
        lines->addWidget(line);
        lines_.append(line);
    }
    column->addLayout(lines);

    auto* typeCount = new QLabel(s.text(key::applyTypeCount, {content_.count}), this);
    typeCount->setTextFormat(Qt::PlainText);
    style::makeSecondary(*typeCount);
    column->addWidget(typeCount);
    field_ = new QLineEdit(this);
    field_->setPlaceholderText(s.text(key::applyField));
    field_->setAccessibleName(s.text(key::applyField));
    field_->setFixedWidth(200);
    typeCount->setBuddy(field_);
    column->addWidget(field_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(s.text(key::applyCancel), this);
    // Only the action is the default button, so Return never cancels.
    cancel_->setAutoDefault(false);
    action_ = new QPushButton(content_.action, this);
    action_->setAutoDefault(false);
    action_->setDefault(true);
    style::makeProminent(*action_);
    buttons->addWidget(cancel_);
    buttons->addWidget(action_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(action_, &QPushButton::clicked, this, &ConfirmSheet::confirm);
    connect(field_, &QLineEdit::textChanged, this, &ConfirmSheet::typedChanged);
    typedChanged();
    field_->setFocus(Qt::OtherFocusReason);
}

QStringList ConfirmSheet::lineTexts() const {
    QStringList texts;
    for (const QLabel* line : lines_) texts << line->text();
    return texts;
}

void ConfirmSheet::typedChanged() {
    action_->setEnabled(Confirmation::matches(field_->text().toStdString(), content_.count));
}

void ConfirmSheet::confirm() {
    // The dialog's Return reaches a disabled default button too; it must do nothing then.
    if (!action_->isEnabled()) return;
    if (content_.onConfirm) content_.onConfirm(field_->text());
}

ConfirmSheet* makeApplySheet(SessionModel& session, Localizer& localizer, QWidget* parent) {
    const Strings& s = localizer.strings();
    const PreparedApply* prepared = session.preparedApply();
    const bool resume = session.resumePending();
    ConfirmSheet::Content content;
    content.title = s.text(resume ? key::resumeConfirmTitle : key::applyConfirmTitle);
    content.action = s.text(resume ? key::resumeConfirm : key::applyMove);
    if (prepared) {
        content.lines = applySummaryLines(s, *prepared);
        content.count = prepared->moveCount();
    }
    content.onConfirm = [&session](const QString& typed) { session.confirmApply(typed); };
    auto* sheet = new ConfirmSheet(localizer, std::move(content), parent);
    sheet->setObjectName(QStringLiteral("applySheet"));
    return sheet;
}

namespace {

ConfirmSheet::Content undoContent(SessionModel& session, const Strings& s) {
    ConfirmSheet::Content content;
    content.title = s.text(key::undoConfirmTitle);
    content.action = s.text(key::undoConfirm);
    if (const PreparedUndo* prepared = session.preparedUndo()) {
        content.count = static_cast<std::int64_t>(prepared->count());
        content.lines << s.text(key::undoLine, {content.count});
        if (prepared->truncatedTail()) content.lines << s.text(key::undoTruncated);
    }
    content.onConfirm = [&session](const QString& typed) { session.confirmUndo(typed); };
    return content;
}

}  // namespace

UndoSheet::UndoSheet(SessionModel& session, Localizer& localizer, QWidget* parent)
    : ConfirmSheet(localizer, undoContent(session, localizer.strings()), parent) {
    setObjectName(QStringLiteral("undoSheet"));
}

}  // namespace pallisto::app
