/*
 * Turns a Symbol into an icon through one compile-time table. The table gives the symbol's name,
 * one or two theme names and a style fallback, and the enum value is the index into it. An icon
 * comes from the first theme name the desktop has, then from the fallback, except that the pause
 * symbol is painted here instead.
 */
#include "app/ui/icons.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStyle>

#include <array>

namespace pallisto::app {

namespace {

struct SymbolEntry {
    Symbol symbol;
    std::string_view name;
    std::array<const char*, 2> theme;  // nullptr pads a list of one
    QStyle::StandardPixmap fallback;
};

// A new symbol needs its row at the same position as its enumerator, since lookups go by index and
// do not search.
constexpr SymbolEntry entries[] = {
    {Symbol::folder, "folder", {"folder", nullptr}, QStyle::SP_DirIcon},
    {Symbol::listBulletRectangle,
     "list.bullet.rectangle",
     {"view-list-details", "view-list"},
     QStyle::SP_FileDialogDetailedView},
    {Symbol::arrowRightCircle, "arrow.right.circle", {"go-next", nullptr}, QStyle::SP_ArrowRight},
    {Symbol::checkmarkSeal,
     "checkmark.seal",
     {"security-high", "emblem-default"},
     QStyle::SP_DialogApplyButton},
    {Symbol::clockArrowCirclepath,
     "clock.arrow.circlepath",
     {"document-open-recent", "appointment-soon"},
     QStyle::SP_BrowserReload},
    {Symbol::gearshape,
     "gearshape",
     {"preferences-system", "emblem-system"},
     QStyle::SP_FileDialogContentsView},
    {Symbol::exclamationmarkTriangle,
     "exclamationmark.triangle",
     {"dialog-warning", nullptr},
     QStyle::SP_MessageBoxWarning},
    {Symbol::checkmarkCircle,
     "checkmark.circle",
     {"emblem-ok", "dialog-ok"},
     QStyle::SP_DialogOkButton},
    {Symbol::arrowUturnBackwardCircle,
     "arrow.uturn.backward.circle",
     {"edit-undo", nullptr},
     QStyle::SP_ArrowBack},
    {Symbol::pencil, "pencil", {"document-edit", "accessories-text-editor"}, QStyle::SP_FileIcon},
    {Symbol::rectangle3Group,
     "rectangle.3.group",
     {"view-list-icons", "view-grid"},
     QStyle::SP_FileDialogListView},
    {Symbol::folderBadgeGearshape,
     "folder.badge.gearshape",
     {"folder-open", nullptr},
     QStyle::SP_DirOpenIcon},
    {Symbol::pin, "pin", {"view-pin", "emblem-important"}, QStyle::SP_DialogYesButton},
    {Symbol::eye, "eye", {"document-preview", "zoom-original"}, QStyle::SP_FileDialogInfoView},
    {Symbol::pauseCircle, "pause.circle", {"media-playback-pause", nullptr}, QStyle::SP_MediaPause},
};

// Built at compile time with static storage, so the span that allSymbols returns stays valid.
constexpr std::array<Symbol, std::size(entries)> symbolList = [] {
    std::array<Symbol, std::size(entries)> list{};
    for (std::size_t i = 0; i < std::size(entries); ++i) list[i] = entries[i].symbol;
    return list;
}();

// Rows out of order would give a symbol its neighbour's icon without any error, so a swap stops
// the build here.
static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(entries); ++i) {
            if (entries[i].symbol != static_cast<Symbol>(i)) return false;
        }
        return true;
    }(),
    "the table follows the order of Symbol");

const SymbolEntry& entryOf(Symbol symbol) {
    // For example, Symbol::pin has the value 12 and its row is entries[12].
    return entries[static_cast<std::size_t>(symbol)];
}

}  // namespace

std::span<const Symbol> allSymbols() {
    return symbolList;
}

std::string_view symbolName(Symbol symbol) {
    return entryOf(symbol).name;
}

std::span<const char* const> themeNames(Symbol symbol) {
    const SymbolEntry& entry = entryOf(symbol);
    // The length leaves out the padding null: gearshape gives two names, folder gives one. Callers
    // can therefore build a string from each pointer without a null check.
    return {entry.theme.data(), entry.theme[1] ? 2u : 1u};
}

namespace {

// The style's pause glyph is black in every scheme; this one is drawn in the text colour.
QIcon paintedPause() {
    QPixmap picture(64, 64);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The colour is fixed in the picture, so an icon made before a palette change keeps the old
    // ink until it is made again.
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    painter.setPen(QPen(ink, 5));
    // With the 5-wide pen the ring reaches from 1.5 to 62.5, inside the 64-pixel picture. The bars
    // below, 22 to 29 and 35 to 42, lie evenly about the centre at 32.
    painter.drawEllipse(QRectF(4, 4, 56, 56));
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawRect(QRectF(22, 19, 7, 26));
    painter.drawRect(QRectF(35, 19, 7, 26));
    return QIcon(picture);
}

}  // namespace

QIcon icon(Symbol symbol) {
    for (const char* name : themeNames(symbol)) {
        const QString themed = QString::fromLatin1(name);
        // Tested first because fromTheme gives an empty icon for a name the theme lacks, which
        // would end the search too early.
        if (QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
    }
    if (symbol == Symbol::pauseCircle) return paintedPause();
    return QApplication::style()->standardIcon(entryOf(symbol).fallback);
}

}  // namespace pallisto::app
