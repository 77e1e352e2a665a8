// The review table's visible rows: the search and the filter decide which plan rows stay,
// sections without a visible row disappear (recursive filtering), and rows are ordered by the
// cached collation keys or sizes, ties kept in plan order. Section rows report the count and
// the byte sum of their visible rows.
//
// Every change of search, filter or order redoes the whole mapping with invalidate(): in
// Qt 6.4, re-filtering rows one by one into a sorted mapping is far slower for large plans.
#pragma once

#include <QSortFilterProxyModel>
#include <QString>

#include <cstdint>
#include <vector>

#include "app/model/plan_table_model.h"
#include "app/model/review_types.h"

namespace pallisto::app {

class PlanTableProxy final : public QSortFilterProxyModel {
    Q_OBJECT

  public:
    enum Role {
        // On section rows: the number of visible rows, and their sizes added up.
        VisibleCountRole = PlanTableModel::SizeRole + 1,
        VisibleBytesRole,
    };

    explicit PlanTableProxy(PlanTableModel& model, QObject* parent = nullptr);

    PlanTableModel& planModel() const { return model_; }

    const QString& search() const { return search_; }
    void setSearch(const QString& search);
    RuleFilter ruleFilter() const { return filter_; }
    void setRuleFilter(RuleFilter filter);
    Sorting sorting() const { return sorting_; }
    void setSorting(Sorting sorting);

    // The number of visible plan rows.
    int visibleRowCount() const;
    // Whether a plan row passes the search and the filter.
    bool acceptsPlanRow(int planRow) const;

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // Answered from the shape alone: the tree view asks it of every row it lays out.
    bool hasChildren(const QModelIndex& parent = {}) const override;

  protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    struct SectionTotals {
        int count = 0;
        std::int64_t bytes = 0;
    };
    void forgetTotals() { totalsValid_ = false; }
    void computeTotals() const;

    PlanTableModel& model_;
    QString search_;
    QString query_;
    RuleFilter filter_ = RuleFilter::all;
    Sorting sorting_ = Sorting::name;
    mutable bool totalsValid_ = false;
    mutable std::vector<SectionTotals> totals_;  // by proxy section row
    mutable int visible_ = 0;
};

}  // namespace pallisto::app
