/*
 * Paints rows of the review table in place of the standard item painting. The style still draws
 * the background and selection from an option stripped of text and icon, and the delegate then
 * lays its own content over it: a title with totals for section rows, or one cell for item rows,
 * chosen by column. Long cells are split by twoLines, and the height given by sizeHint leaves room
 * for those two lines, so the two must change together.
 */
#include "app/ui/plan_row_delegate.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QTextLayout>
#include <QToolTip>

#include "app/model/localizer.h"
#include "app/model/plan_table_model.h"
#include "app/model/plan_table_proxy.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/icons.h"
#include "app/ui/style.h"

namespace pallisto::app {

namespace {

constexpr int horizontalMargin = 5;
constexpr int verticalMargin = 4;

// The first line of `text` that fits `width` when wrapped, as a character count.
qsizetype firstLineLength(const QString& text, const QFont& font, int width) {
    // Qt's own layout engine finds the break, so wrapping falls at a word boundary where one fits
    // and inside a word otherwise, as with a long path without spaces.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    qsizetype length = text.size();
    if (line.isValid()) {
        line.setLineWidth(width);
        length = line.textLength();
    }
    layout.endLayout();
    return length;
}

}  // namespace

PlanRowDelegate::PlanRowDelegate(const Localizer& localizer, QObject* parent)
    : QStyledItemDelegate(parent), localizer_(localizer) {}

QStringList PlanRowDelegate::twoLines(const QString& text, const QFont& font, int width,
                                      Qt::TextElideMode mode) {
    const QFontMetrics metrics(font);
    if (width <= 0 || metrics.horizontalAdvance(text) <= width) return {text};
    // At least one character goes on the first line, so the text still advances when the width is
    // narrower than a glyph. For a text 250 pixels wide in a width of 100, about 100 go on the
    // first line and the other 150 are elided to fit the second.
    const qsizetype first = std::max<qsizetype>(1, firstLineLength(text, font, width));
    const QString rest = text.mid(first);
    if (metrics.horizontalAdvance(rest) <= width) return {text.left(first), rest};
    // Too long for two lines: the first line keeps the start; the second ends with the end of
    // the text (elided in the middle) or is cut at its end.
    const Qt::TextElideMode second = mode == Qt::ElideMiddle ? Qt::ElideLeft : Qt::ElideRight;
    return {text.left(first), metrics.elidedText(rest, second, width)};
}

QString PlanRowDelegate::sectionDetail(const QModelIndex& index) const {
    const Strings& strings = localizer_.strings();
    const qint64 count = index.data(PlanTableProxy::VisibleCountRole).toLongLong();
    const qint64 bytes = index.data(PlanTableProxy::VisibleBytesRole).toLongLong();
    return strings.text(key::groupCount, {static_cast<std::int64_t>(count)}) +
           QStringLiteral(", ") + byteText(bytes, strings.locale());
}

void PlanRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // The text is kept before the option is cleared: the style must draw only the row's background
    // and state, or the text would appear twice.
    const QString text = opt.text;
    opt.text.clear();
    opt.icon = QIcon();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette& palette = opt.palette;
    const QColor primary = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    // On a selected row both colours become the highlight's text colour, because a tone picked for
    // the normal background may not read on the highlight.
    const QColor secondary = selected ? primary : style::secondaryColor();
    const QRect area =
        opt.rect.adjusted(horizontalMargin, verticalMargin, -horizontalMargin, -verticalMargin);
    painter->save();
    painter->setClipRect(opt.rect);

    if (index.data(PlanTableModel::SectionRole).toBool()) {
        QFont bold = opt.font;
        bold.setBold(true);
        const QFontMetrics boldMetrics(bold);
        // The two trailing spaces are measured with the title, so they form the gap before the
        // detail. With an area of 400 and a title advance of 150, the detail starts 150 in and is
        // elided to 250.
        const QString title = text + QStringLiteral("  ");
        painter->setFont(bold);
        painter->setPen(primary);
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        const int advance = boldMetrics.horizontalAdvance(title);
        painter->setFont(opt.font);
        painter->setPen(secondary);
        painter->drawText(area.adjusted(advance, 0, 0, 0),
                          Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          opt.fontMetrics.elidedText(sectionDetail(index), Qt::ElideRight,
                                                     area.width() - advance));
        painter->restore();
        return;
    }

    const auto column = static_cast<PlanTableModel::Column>(index.column());
    switch (column) {
        case PlanTableModel::Column::marker: {
            const auto marker =
                static_cast<PlanTableModel::Marker>(index.data(PlanTableModel::MarkerRole).toInt());
            if (marker != PlanTableModel::Marker::none) {
                // The symbol is at most 16 pixels and shrinks with a smaller cell; in a cell 24 by
                // 42 the box is 16 square, starting 8 left of and above the centre.
                const int size = std::min({16, opt.rect.width(), opt.rect.height()});
                const QRect box(opt.rect.center().x() - size / 2, opt.rect.center().y() - size / 2,
                                size, size);
                const Symbol symbol = marker == PlanTableModel::Marker::problem
                                          ? Symbol::exclamationmarkTriangle
                                          : Symbol::pencil;
                icon(symbol).paint(painter, box);
            }
            break;
        }
        case PlanTableModel::Column::size:
            painter->setPen(secondary);
            painter->drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, text);
            break;
        default: {
            painter->setPen(column == PlanTableModel::Column::name ? primary : secondary);
            const Qt::TextElideMode mode =
                column == PlanTableModel::Column::why ? Qt::ElideRight : Qt::ElideMiddle;
            const QStringList lines = twoLines(text, opt.font, area.width(), mode);
            const int lineHeight = opt.fontMetrics.lineSpacing();
            // Centres the block of lines: in an area 34 high with a line height of 17, one line
            // starts 8 down and two lines start at the top.
            int top =
                area.top() + (area.height() - lineHeight * static_cast<int>(lines.size())) / 2;
            for (const QString& line : lines) {
                painter->drawText(QRect(area.left(), top, area.width(), lineHeight),
                                  Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, line);
                top += lineHeight;
            }
            break;
        }
    }
    painter->restore();
}

QSize PlanRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    // Every row gets room for two lines whether it uses them or not, so heights depend only on the
    // font: a line spacing of 17 gives 2 * 17 + 2 * 4 = 42.
    const int height = 2 * option.fontMetrics.lineSpacing() + 2 * verticalMargin;
    return {120, height};
}

bool PlanRowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    // The model's tooltips are already escaped paragraphs.
    const QString tip = index.data(Qt::ToolTipRole).toString();
    // An empty tip also hides one still showing from the row the pointer just left.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return false;
    }
    QToolTip::showText(event->globalPos(), tip, view, option.rect);
    return true;
}

}  // namespace pallisto::app
