/*
 * Turns a Symbol into a QIcon by trying the desktop theme's names for it and falling back to a
 * drawing of our own. One constant table holds the names and is indexed by the enum's value, so
 * its order is checked at compile time. The fallback icon keeps only a resource path: each time it
 * is asked for a pixmap it picks the ink from the application's palette, looks in QPixmapCache
 * and, on a miss, recolours the SVG text and renders it. No colour is stored in the icon, so an
 * existing one takes on a new palette the next time it is painted.
 */
#include "app/ui/icons.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QIconEngine>
#include <QImageReader>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPixmapCache>
#include <QString>

#include <array>

namespace pallisto::app {

namespace {

struct SymbolEntry {
    Symbol symbol;
    std::string_view name;
    std::array<const char*, 2> theme;  // nullptr pads a list of one
};

// A new enumerator needs its row at the same position, because entryOf() uses the enum value as
// the index: pin has the value 12 and so must be entries[12]. The first theme name of a row must
// not be null, since themeNames() counts it unchecked.
constexpr SymbolEntry entries[] = {
    {Symbol::folder, "folder", {"folder", nullptr}},
    {Symbol::listBulletRectangle, "list.bullet.rectangle", {"view-list-details", "view-list"}},
    {Symbol::arrowRightCircle, "arrow.right.circle", {"go-next", nullptr}},
    {Symbol::checkmarkSeal, "checkmark.seal", {"security-high", "emblem-default"}},
    {Symbol::clockArrowCirclepath,
     "clock.arrow.circlepath",
     {"document-open-recent", "appointment-soon"}},
    {Symbol::gearshape, "gearshape", {"preferences-system", "emblem-system"}},
    {Symbol::exclamationmarkTriangle, "exclamationmark.triangle", {"dialog-warning", nullptr}},
    {Symbol::checkmarkCircle, "checkmark.circle", {"emblem-ok", "dialog-ok"}},
    {Symbol::arrowUturnBackwardCircle, "arrow.uturn.backward.circle", {"edit-undo", nullptr}},
    {Symbol::pencil, "pencil", {"document-edit", "accessories-text-editor"}},
    {Symbol::rectangle3Group, "rectangle.3.group", {"view-list-icons", "view-grid"}},
    {Symbol::folderBadgeGearshape, "folder.badge.gearshape", {"folder-open", nullptr}},
    {Symbol::pin, "pin", {"view-pin", "emblem-important"}},
    {Symbol::eye, "eye", {"document-preview", "zoom-original"}},
    {Symbol::pauseCircle, "pause.circle", {"media-playback-pause", nullptr}},
};

// Built at compile time into static storage, so the span allSymbols() hands out stays valid for
// the whole run.
constexpr std::array<Symbol, std::size(entries)> symbolList = [] {
    std::array<Symbol, std::size(entries)> list{};
    for (std::size_t i = 0; i < std::size(entries); ++i) list[i] = entries[i].symbol;
    return list;
}();

static_assert(
    [] {
        for (std::size_t i = 0; i < std::size(entries); ++i) {
            if (entries[i].symbol != static_cast<Symbol>(i)) return false;
        }
        return true;
    }(),
    "the table follows the order of Symbol");

// There is no range check: the argument must be a real enumerator, not a number cast to Symbol.
const SymbolEntry& entryOf(Symbol symbol) {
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
    // The length leaves out the padding, so callers never meet a null name: folder gives a span of
    // one, gearshape a span of two.
    return {entry.theme.data(), entry.theme[1] ? 2u : 1u};
}

namespace {

// The ink our symbols are drawn in, replaced by the palette's colour for each mode.
constexpr char symbolInk[] = "#2e3436";

// One of our symbols, drawn anew in the current palette's text colour (or the highlighted or
// disabled text colour), so it follows the light and dark appearance like a theme's symbolic
// icon does.
class SymbolEngine final : public QIconEngine {
  public:
    explicit SymbolEngine(QString resource) : resource_(std::move(resource)) {}

    QIconEngine* clone() const override { return new SymbolEngine(resource_); }
    QString key() const override { return QStringLiteral("pallisto-symbol"); }

    // A vector drawing has no sizes of its own to choose from, so whatever size is asked for is
    // available.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // The result covers `size` in logical units but holds size times scale pixels: 16x16 at scale
    // 2 is drawn as 32x32 pixels. The on/off state makes no difference to the drawing.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const QColor ink = inkFor(mode);
        const QSize pixels = size * scale;
        // The ink is part of the key, alpha included, so after a palette change the old entries
        // simply stop matching and nothing has to be cleared.
        const QString cacheKey = QStringLiteral("pallisto-symbol:%1:%2x%3:%4")
                                     .arg(resource_)
                                     .arg(pixels.width())
                                     .arg(pixels.height())
                                     .arg(ink.name(QColor::HexArgb));
        QPixmap cached;
        if (QPixmapCache::find(cacheKey, &cached)) return cached;
        QFile file(resource_);
        // An empty size or a resource that cannot be opened gives a null pixmap, and nothing is
        // cached for it.
        if (pixels.isEmpty() || !file.open(QIODevice::ReadOnly)) return {};
        QByteArray svg = file.readAll();
        // Only shapes that spell the ink exactly as symbolInk does change colour; any other colour
        // in the file stays as it is.
        svg.replace(symbolInk, ink.name(QColor::HexRgb).toLatin1());
        // The replaced colour is plain #rrggbb and cannot carry transparency, so a translucent ink
        // becomes an opacity on the groups: alpha 128 is written as "0.50". The file's drawing
        // must sit in a <g> tag with attributes for this to take hold.
        if (ink.alpha() < 255) {
            svg.replace("<g ", "<g opacity=\"" + QByteArray::number(ink.alphaF(), 'f', 2) + "\" ");
        }
        QBuffer buffer(&svg);
        QImageReader reader(&buffer, "svg");
        // Set before read(), so the SVG is rendered at the final size instead of being enlarged
        // afterwards and blurred.
        reader.setScaledSize(pixels);
        QPixmap drawn = QPixmap::fromImage(reader.read());
        drawn.setDevicePixelRatio(scale);
        QPixmapCache::insert(cacheKey, drawn);
        return drawn;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, scale));
    }

  private:
    // Reads the palette on each call rather than keeping it. Normal and Active share the plain
    // text colour after the switch.
    static QColor inkFor(QIcon::Mode mode) {
        const QPalette palette = QApplication::palette();
        switch (mode) {
            case QIcon::Disabled:
                return palette.color(QPalette::Disabled, QPalette::WindowText);
            case QIcon::Selected:
                return palette.color(QPalette::HighlightedText);
            case QIcon::Normal:
            case QIcon::Active:
                break;
        }
        return palette.color(QPalette::WindowText);
    }

    QString resource_;
};

}  // namespace

QIcon ownSymbol(Symbol symbol) {
    // The QIcon takes ownership of the engine. Passing data() as a C string works because the
    // table's names are whole string literals; exclamationmarkTriangle becomes
    // ":/symbols/exclamationmark.triangle.svg".
    return QIcon(new SymbolEngine(QStringLiteral(":/symbols/") +
                                  QString::fromLatin1(symbolName(symbol).data()) +
                                  QStringLiteral(".svg")));
}

// For gearshape this tries preferences-system, then emblem-system, then our drawing. The theme is
// asked first with hasThemeIcon() so that a missing name moves on to the next one instead of
// yielding an empty icon.
QIcon icon(Symbol symbol) {
    for (const char* name : themeNames(symbol)) {
        const QString themed = QString::fromLatin1(name);
        if (QIcon::hasThemeIcon(themed)) return QIcon::fromTheme(themed);
    }
    return ownSymbol(symbol);
}

}  // namespace pallisto::app
