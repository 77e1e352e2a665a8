/*
 * Shows a few lines of text in a list whose preferred height follows the number of rows. The view
 * holds its own model, passes new lines on to it, and then has the layout ask for the size hint
 * again.
 */
#include "app/ui/run_lists.h"

#include <algorithm>

#include "app/model/review_types.h"
#include "app/ui/style.h"

namespace pallisto::app {

LineListModel::LineListModel(QObject* parent) : QAbstractListModel(parent) {}

void LineListModel::setLines(QStringList lines) {
    // Equal lines return early because a model reset drops the view's selection, and screens that
    // redraw on each session change pass the same lines repeatedly.
    if (lines == lines_) return;
    beginResetModel();
    lines_ = std::move(lines);
    endResetModel();
}

int LineListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= lines_.size()) return {};
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            return lines_.at(index.row());
        case Qt::ToolTipRole:
            // A line names items: as a tooltip it is escaped, never taken for markup.
            return plainToolTip(lines_.at(index.row()));
        default:
            return {};
    }
}

LineListView::LineListView(int minHeight, int maxHeight, QWidget* parent) : QListView(parent) {
    setModel(&model_);
    setFont(style::calloutFont());
    setTextElideMode(Qt::ElideMiddle);
    setUniformItemSizes(true);
    setWordWrap(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMinimumHeight(minHeight);
    setMaximumHeight(maxHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LineListView::setLines(QStringList lines) {
    model_.setLines(std::move(lines));
    updateGeometry();
}

QSize LineListView::sizeHint() const {
    const int rows = model_.rowCount();
    const int rowHeight = rows > 0 ? sizeHintForRow(0) : fontMetrics().height();
    const int height = rows * rowHeight + 2 * frameWidth();
    // With bounds 60 and 140, rows of 18 and a frame of 1, three rows need 56 and get 60, while
    // ten need 182 and get 140. std::clamp requires that the minimum not exceed the maximum.
    return {QListView::sizeHint().width(), std::clamp(height, minimumHeight(), maximumHeight())};
}

}  // namespace pallisto::app
