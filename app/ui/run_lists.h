// The short lists of the run screens (verify problems, undo skips): one plain-text line per
// row, elided in the middle, in a list whose height follows its rows within fixed bounds.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>

namespace pallisto::app {

class LineListModel final : public QAbstractListModel {
    Q_OBJECT

  public:
    explicit LineListModel(QObject* parent = nullptr);

    void setLines(QStringList lines);
    const QStringList& lines() const { return lines_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    QStringList lines_;
};

class LineListView final : public QListView {
    Q_OBJECT

  public:
    // Heights in device-independent pixels: the list grows with its rows from `minHeight` to
    // `maxHeight`, then scrolls.
    LineListView(int minHeight, int maxHeight, QWidget* parent = nullptr);

    LineListModel& lineModel() { return model_; }
    void setLines(QStringList lines);

    QSize sizeHint() const override;

  private:
    LineListModel model_;
};

}  // namespace pallisto::app
