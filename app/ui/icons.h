// The symbols the screens use, looked up in the desktop's icon theme and, where the theme has
// none (or there is no theme), drawn from our own symbolic set in the palette's text colour, so
// every symbol always shows in one style.
#pragma once

#include <QIcon>

#include <span>
#include <string_view>

namespace pallisto::app {

enum class Symbol {
    folder,
    listBulletRectangle,
    arrowRightCircle,
    checkmarkSeal,
    clockArrowCirclepath,
    gearshape,
    exclamationmarkTriangle,
    checkmarkCircle,
    arrowUturnBackwardCircle,
    pencil,
    rectangle3Group,
    folderBadgeGearshape,
    pin,
    eye,
    pauseCircle
};

std::span<const Symbol> allSymbols();
// The design's name of the symbol ("exclamationmark.triangle").
std::string_view symbolName(Symbol symbol);
// The freedesktop icon names tried, best first.
std::span<const char* const> themeNames(Symbol symbol);
QIcon icon(Symbol symbol);
// Our own drawing of the symbol, whatever the theme has.
QIcon ownSymbol(Symbol symbol);

}  // namespace pallisto::app
