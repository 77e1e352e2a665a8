// Draws the review table: names and destinations on at most two lines, elided in the middle;
// reasons on two lines; sizes on the trailing edge; the row's marker symbol; and section rows
// as a bold title followed by their visible count and size.
#pragma once

#include <QStyledItemDelegate>

namespace pallisto::app {

class Localizer;

class PlanRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

  public:
    explicit PlanRowDelegate(const Localizer& localizer, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // The text of a section row after its title: "group.count" and the size of its rows.
    QString sectionDetail(const QModelIndex& index) const;
    // `text` on at most two lines of `width`, elided in the middle when it does not fit.
    static QStringList twoLines(const QString& text, const QFont& font, int width,
                                Qt::TextElideMode mode);

  private:
    const Localizer& localizer_;
};

}  // namespace pallisto::app
