// The look every screen shares: fonts, the secondary and red text colours, and the prominent
// "ButtonFill" button, all from the colour scheme in effect.
#pragma once

#include <QColor>
#include <QFont>

class QAbstractButton;
class QLabel;
class QWidget;

namespace pallisto::app::style {

// Screen titles: the base font, larger and bold.
QFont titleFont();
// Notes and problem lines: a little smaller than the base font.
QFont calloutFont();

QColor secondaryColor();
// The problem red, at least 4.5:1 against the window colour.
QColor errorColor();

// Secondary text colour (and the callout font when `callout`).
void makeSecondary(QWidget& widget, bool callout = false);
// Red problem text in the callout font.
void makeError(QWidget& widget);
// The tinted default button of a screen.
void makeProminent(QAbstractButton& button);

// Pixel size of small inline icons beside a text line.
int inlineIconSize();

}  // namespace pallisto::app::style
