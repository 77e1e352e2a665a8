/*
 * Builds an icon beside wrapped text and shows or hides the pair according to whether a message is
 * present.
 */
#include "app/ui/message_label.h"

#include <QHBoxLayout>
#include <QLabel>

#include "app/ui/icons.h"
#include "app/ui/style.h"

namespace pallisto::app {

MessageLabel::MessageLabel(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setObjectName(QStringLiteral("icon"));
    const int size = style::inlineIconSize();
    icon_->setPixmap(icon(Symbol::exclamationmarkTriangle).pixmap(size, size));
    row->addWidget(icon_, 0, Qt::AlignTop);
    text_ = new QLabel(this);
    text_->setObjectName(QStringLiteral("text"));
    text_->setWordWrap(true);
    // Plain text keeps markup inside a message, such as a name with angle brackets, visible as
    // typed.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    style::makeError(*text_);
    row->addWidget(text_, 1);
}

void MessageLabel::setMessage(const std::optional<QString>& text) {
    // An absent message also empties the text, so no old words stay behind while the widget is
    // hidden.
    text_->setText(text.value_or(QString()));
    text_->setAccessibleName(text_->text());
    // Until a screen names the icon in its language, it stands for the message itself.
    if (!iconNamed_) icon_->setAccessibleName(text_->text());
    setVisible(text.has_value());
}

void MessageLabel::setIconName(const QString& name) {
    // From here on setMessage leaves the icon's accessible name alone.
    iconNamed_ = true;
    icon_->setAccessibleName(name);
}

}  // namespace pallisto::app
