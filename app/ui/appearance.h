// The application's look: the Fusion style with a complete light or dark palette, and the
// named colours the screens use beside the palette's roles.
#pragma once

#include <QColor>
#include <QPalette>

#include "app/model/session_types.h"

class QApplication;

namespace pallisto::app {

enum class NamedColor {
    errorText,      // problem and failure lines (red)
    secondaryText,  // notes and secondary labels
    buttonFill,     // the tint of prominent buttons ("ButtonFill")
    buttonFillText  // text on a prominent button
};

// Every group (active, inactive, disabled) and role, PlaceholderText included.
QPalette paletteFor(ColorScheme scheme);
QColor namedColor(NamedColor color, ColorScheme scheme);
// The named colour of the scheme last applied (light before any).
QColor namedColor(NamedColor color);
ColorScheme appliedColorScheme();

// Sets the Fusion style and the scheme's palette on the application.
void applyColorScheme(QApplication& app, ColorScheme scheme);

// WCAG contrast ratio of two colours (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

}  // namespace pallisto::app
