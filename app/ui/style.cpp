/*
 * Derives the shared fonts from the application font and the colours from the named colours, and
 * writes them into the widgets passed in. Nothing is remembered here, so a widget keeps the
 * colours it was given until its make function is called again.
 */
#include "app/ui/style.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

#include "app/ui/appearance.h"

namespace pallisto::app::style {

QFont titleFont() {
    QFont font = QApplication::font();
    // Scales with the user's font: a 10 point base gives 14.5 points here and 9.2 in
    // calloutFont().
    font.setPointSizeF(font.pointSizeF() * 1.45);
    font.setBold(true);
    return font;
}

QFont calloutFont() {
    QFont font = QApplication::font();
    font.setPointSizeF(font.pointSizeF() * 0.92);
    return font;
}

QColor secondaryColor() {
    return namedColor(NamedColor::secondaryText);
}

QColor errorColor() {
    return namedColor(NamedColor::errorText);
}

namespace {

void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    // The disabled group is left out, so disabled text keeps its own colour. Both roles are set
    // because labels draw with WindowText and input fields with Text.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, color);
        palette.setColor(group, QPalette::Text, color);
    }
    widget.setPalette(palette);
}

}  // namespace

void makeSecondary(QWidget& widget, bool callout) {
    setTextColor(widget, secondaryColor());
    if (callout) widget.setFont(calloutFont());
}

void makeError(QWidget& widget) {
    setTextColor(widget, errorColor());
    widget.setFont(calloutFont());
}

void makeProminent(QAbstractButton& button) {
    // Read once, so that the fill and the text on it come from the same scheme.
    const ColorScheme scheme = appliedColorScheme();
    QPalette palette = button.palette();
    // The disabled group keeps the palette's own grey, so a disabled button looks disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Button, namedColor(NamedColor::buttonFill, scheme));
        palette.setColor(group, QPalette::ButtonText,
                         namedColor(NamedColor::buttonFillText, scheme));
    }
    button.setPalette(palette);
    QFont font = button.font();
    font.setBold(true);
    button.setFont(font);
}

int inlineIconSize() {
    return QApplication::style()->pixelMetric(QStyle::PM_SmallIconSize);
}

}  // namespace pallisto::app::style
