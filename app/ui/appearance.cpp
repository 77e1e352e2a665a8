/*
 * Turns a colour scheme into a full Qt palette and a few extra named colours. Both draw on the
 * same fixed table for each scheme, so a colour is changed in one place. `applyColorScheme` also
 * records the scheme in a file-level variable, which the one-argument `namedColor` reads. The
 * contrast calculation works on the given colours alone and uses none of that state.
 */
#include "app/ui/appearance.h"

#include <QApplication>
#include <QStyleFactory>

#include <algorithm>
#include <cmath>

namespace pallisto::app {

namespace {

// Written only by `applyColorScheme`, and without locking, so apply and read it on the GUI thread.
ColorScheme currentScheme = ColorScheme::light;

// Filled by position in `colorsOf`: the order of these fields is the order of the 27 colours in
// both tables. A field moved or inserted here must move in both, or the colours after it shift
// silently to the wrong roles.
struct SchemeColors {
    QColor window, windowText, base, alternateBase, text, placeholder, button, buttonText;
    QColor highlight, highlightedText, link, linkVisited, toolTipBase, toolTipText, brightText;
    QColor light, midlight, mid, dark, shadow;
    QColor disabledText, disabledButton, disabledHighlight;
    QColor error, secondary, fill, fillText;
};

const SchemeColors& colorsOf(ColorScheme scheme) {
    static const SchemeColors lightColors{
        QColor(0xef, 0xef, 0xef), QColor(0x1a, 0x1a, 0x1a), QColor(0xff, 0xff, 0xff),
        QColor(0xf5, 0xf5, 0xf5), QColor(0x1a, 0x1a, 0x1a), QColor(0x6b, 0x6b, 0x6b),
        QColor(0xe4, 0xe4, 0xe4), QColor(0x1a, 0x1a, 0x1a), QColor(0x2a, 0x5d, 0xb8),
        QColor(0xff, 0xff, 0xff), QColor(0x1b, 0x57, 0xb3), QColor(0x6a, 0x3a, 0x9c),
        QColor(0xff, 0xff, 0xe8), QColor(0x1a, 0x1a, 0x1a), QColor(0xff, 0xff, 0xff),
        QColor(0xff, 0xff, 0xff), QColor(0xe8, 0xe8, 0xe8), QColor(0xb8, 0xb8, 0xb8),
        QColor(0x9a, 0x9a, 0x9a), QColor(0x70, 0x70, 0x70), QColor(0x8c, 0x8c, 0x8c),
        QColor(0xea, 0xea, 0xea), QColor(0xa8, 0xa8, 0xa8), QColor(0xb4, 0x22, 0x18),
        QColor(0x5c, 0x5c, 0x5c), QColor(0x2a, 0x5d, 0xb8), QColor(0xff, 0xff, 0xff)};
    static const SchemeColors darkColors{
        QColor(0x2b, 0x2b, 0x2b), QColor(0xe8, 0xe8, 0xe8), QColor(0x1e, 0x1e, 0x1e),
        QColor(0x26, 0x26, 0x26), QColor(0xe8, 0xe8, 0xe8), QColor(0x9c, 0x9c, 0x9c),
        QColor(0x3a, 0x3a, 0x3a), QColor(0xe8, 0xe8, 0xe8), QColor(0x2f, 0x62, 0xc4),
        QColor(0xff, 0xff, 0xff), QColor(0x8a, 0xb4, 0xf8), QColor(0xc5, 0x9c, 0xf0),
        QColor(0x3a, 0x3a, 0x3a), QColor(0xe8, 0xe8, 0xe8), QColor(0xff, 0xff, 0xff),
        QColor(0x4a, 0x4a, 0x4a), QColor(0x40, 0x40, 0x40), QColor(0x35, 0x35, 0x35),
        QColor(0x1a, 0x1a, 0x1a), QColor(0x0a, 0x0a, 0x0a), QColor(0x80, 0x80, 0x80),
        QColor(0x33, 0x33, 0x33), QColor(0x4a, 0x4a, 0x4a), QColor(0xff, 0x8a, 0x80),
        QColor(0xa8, 0xa8, 0xa8), QColor(0x2f, 0x62, 0xc4), QColor(0xff, 0xff, 0xff)};
    // Any value but dark gets the light table. Both tables are static, so the returned reference
    // stays valid.
    return scheme == ColorScheme::dark ? darkColors : lightColors;
}

// Undoes the sRGB curve for one component from 0 to 255 and returns linear light from 0 to 1.
// Values up to 10 take the straight branch (10 / 255 = 0.039), 11 and above the power branch (11 /
// 255 = 0.043).
double channel(double value) {
    value /= 255.0;
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so white gives 1 and black 0. Alpha is ignored.
double luminance(const QColor& color) {
    return 0.2126 * channel(color.red()) + 0.7152 * channel(color.green()) +
           0.0722 * channel(color.blue());
}

}  // namespace

QPalette paletteFor(ColorScheme scheme) {
    const SchemeColors& c = colorsOf(scheme);
    QPalette palette;
    // The disabled group swaps in its own colours for seven roles and shares the rest: in the
    // light scheme `Text` is #1a1a1a when active or inactive and #8c8c8c when disabled.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, c.window);
        palette.setColor(group, QPalette::WindowText, disabled ? c.disabledText : c.windowText);
        palette.setColor(group, QPalette::Base, c.base);
        palette.setColor(group, QPalette::AlternateBase, c.alternateBase);
        palette.setColor(group, QPalette::Text, disabled ? c.disabledText : c.text);
        palette.setColor(group, QPalette::PlaceholderText,
                         disabled ? c.disabledText : c.placeholder);
        palette.setColor(group, QPalette::Button, disabled ? c.disabledButton : c.button);
        palette.setColor(group, QPalette::ButtonText, disabled ? c.disabledText : c.buttonText);
        palette.setColor(group, QPalette::Highlight, disabled ? c.disabledHighlight : c.highlight);
        palette.setColor(group, QPalette::HighlightedText,
                         disabled ? c.disabledText : c.highlightedText);
        palette.setColor(group, QPalette::Link, c.link);
        palette.setColor(group, QPalette::LinkVisited, c.linkVisited);
        palette.setColor(group, QPalette::ToolTipBase, c.toolTipBase);
        palette.setColor(group, QPalette::ToolTipText, c.toolTipText);
        palette.setColor(group, QPalette::BrightText, c.brightText);
        palette.setColor(group, QPalette::Light, c.light);
        palette.setColor(group, QPalette::Midlight, c.midlight);
        palette.setColor(group, QPalette::Mid, c.mid);
        palette.setColor(group, QPalette::Dark, c.dark);
        palette.setColor(group, QPalette::Shadow, c.shadow);
    }
    return palette;
}

QColor namedColor(NamedColor color, ColorScheme scheme) {
    const SchemeColors& c = colorsOf(scheme);
    switch (color) {
        case NamedColor::errorText:
            return c.error;
        case NamedColor::secondaryText:
            return c.secondary;
        case NamedColor::buttonFill:
            return c.fill;
        case NamedColor::buttonFillText:
            return c.fillText;
    }
    // Reached only by a value outside the enumerators. With no `default` above, a compiler can
    // warn when a new enumerator lacks a case.
    return c.windowText;
}

QColor namedColor(NamedColor color) {
    return namedColor(color, currentScheme);
}

ColorScheme appliedColorScheme() {
    return currentScheme;
}

void applyColorScheme(QApplication& app, ColorScheme scheme) {
    // Set before the style and palette, so a widget that answers their change by asking for a
    // named colour gets the new scheme's.
    currentScheme = scheme;
    // The application takes ownership of the style. If Fusion cannot be made, the old style stays
    // and the palette is still applied.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);
    app.setPalette(paletteFor(scheme));
}

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Lighter over darker, so the order of the arguments does not matter. The 0.05 also keeps the
    // divisor above zero: white on black gives 1.05 / 0.05 = 21, equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace pallisto::app
