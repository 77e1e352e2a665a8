/*
 * Filters and sorts the plan table by search text, rule filter and chosen order, and adds up what
 * stays visible in each section. The setters store a changed criterion and call invalidate, after
 * which Qt asks filterAcceptsRow and lessThan again. acceptsPlanRow is the test behind both the
 * filter and the totals, so both apply the same conditions. Totals are computed on demand and
 * reused while totalsValid_ holds.
 */
#include "app/model/plan_table_proxy.h"

#include <QCollatorSortKey>

#include <array>

namespace pallisto::app {

PlanTableProxy::PlanTableProxy(PlanTableModel& model, QObject* parent)
    : QSortFilterProxyModel(parent), model_(model) {
    setRecursiveFilteringEnabled(true);
    setDynamicSortFilter(true);
    setSourceModel(&model_);
    // Without a call to sort the proxy would keep the source order and not use lessThan. Column
    // and direction stay fixed here; sorting_ chooses the actual order.
    sort(0, Qt::AscendingOrder);
    connect(&model_, &PlanTableModel::keysRebuilt, this, [this] {
        // The old query was formed for the old locale and the sort keys were replaced, so
        // filtering and sorting both start over.
        query_ = searchQuery(search_, model_.strings().locale());
        invalidate();
    });
    connect(this, &QAbstractItemModel::modelReset, this, &PlanTableProxy::forgetTotals);
    connect(this, &QAbstractItemModel::layoutChanged, this, &PlanTableProxy::forgetTotals);
    connect(this, &QAbstractItemModel::rowsInserted, this, &PlanTableProxy::forgetTotals);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &PlanTableProxy::forgetTotals);
    connect(this, &QAbstractItemModel::dataChanged, this, &PlanTableProxy::forgetTotals);
}

void PlanTableProxy::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    const QString query = searchQuery(search_, model_.strings().locale());
    // Different search texts can lead to the same query, and then the rows need no new pass.
    if (query == query_) return;
    query_ = query;
    invalidate();
}

void PlanTableProxy::setRuleFilter(RuleFilter filter) {
    if (filter == filter_) return;
    filter_ = filter;
    invalidate();
}

void PlanTableProxy::setSorting(Sorting sorting) {
    if (sorting == sorting_) return;
    sorting_ = sorting;
    invalidate();
}

bool PlanTableProxy::acceptsPlanRow(int planRow) const {
    const PlanTableModel::RowInfo& info = model_.info(planRow);
    if (!query_.isEmpty() && !info.searchName.contains(query_)) return false;
    switch (filter_) {
        case RuleFilter::all:
            return true;
        case RuleFilter::attention:
            return info.group == PlanGroup::attention;
        case RuleFilter::duplicates:
        case RuleFilter::secrets: {
            // RowInfo does not cache the rule, so these two filters read it from the session's
            // row.
            const PlanEntry* row = model_.entry(planRow);
            if (!row) return false;
            return row->rule ==
                   (filter_ == RuleFilter::duplicates ? PlanRule::duplicate : PlanRule::credential);
        }
        case RuleFilter::changed:
            return info.changed;
        case RuleFilter::problems:
            return info.problem;
    }
    return false;
}

bool PlanTableProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = model_.index(sourceRow, 0, sourceParent);
    const int planRow = model_.planRow(index);
    // A section row stays when one of its rows does (recursive filtering).
    if (planRow < 0) return false;
    return acceptsPlanRow(planRow);
}

// Each order falls back to plan order on a tie, so rows with equal names or sizes still have one
// fixed sequence.
bool PlanTableProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const int a = model_.planRow(left);
    const int b = model_.planRow(right);
    // Sections keep the group order.
    if (a < 0 || b < 0) return left.row() < right.row();
    switch (sorting_) {
        case Sorting::name: {
            const int order = model_.nameKey(a).compare(model_.nameKey(b));
            if (order != 0) return order < 0;
            break;
        }
        case Sorting::size: {
            const auto sa = model_.info(a).size;
            const auto sb = model_.info(b).size;
            // Largest first: 300 bytes comes before 10. Rows without a size count as 0 and end up
            // last, together with empty files.
            if (sa != sb) return sa > sb;
            break;
        }
        case Sorting::goesTo: {
            const int order = model_.destinationKey(a).compare(model_.destinationKey(b));
            if (order != 0) return order < 0;
            break;
        }
    }
    return a < b;
}

// In the grouped layout rowCount would count the sections, so the plan rows are taken from the
// totals instead.
int PlanTableProxy::visibleRowCount() const {
    if (!model_.grouped()) return rowCount();
    computeTotals();
    return visible_;
}

void PlanTableProxy::computeTotals() const {
    if (totalsValid_) return;
    // Straight from the cached rows: no section's mapping needs building for its totals.
    std::array<SectionTotals, planGroupCount> byGroup{};
    visible_ = 0;
    for (int planRow = 0; planRow < model_.planRowCount(); ++planRow) {
        if (!acceptsPlanRow(planRow)) continue;
        const PlanTableModel::RowInfo& info = model_.info(planRow);
        SectionTotals& totals = byGroup[static_cast<std::size_t>(info.group)];
        ++totals.count;
        totals.bytes += info.size;
        ++visible_;
    }
    totals_.assign(static_cast<std::size_t>(rowCount()), {});
    if (model_.grouped()) {
        for (int s = 0; s < rowCount(); ++s) {
            // totals_ is indexed by the proxy's section rows, which can differ from the model's:
            // if filtering hides the first section, proxy row 0 maps to model row 1. The sums are
            // therefore collected by group and then handed to the sections shown.
            const auto group = model_.sectionGroup(mapToSource(index(s, 0)));
            if (group)
                totals_[static_cast<std::size_t>(s)] = byGroup[static_cast<std::size_t>(*group)];
        }
    }
    totalsValid_ = true;
}

bool PlanTableProxy::hasChildren(const QModelIndex& parent) const {
    // Plan rows never have children: only the top level and, grouped, its sections do.
    if (parent.isValid() && (parent.parent().isValid() || !model_.grouped())) return false;
    return QSortFilterProxyModel::hasChildren(parent);
}

QVariant PlanTableProxy::data(const QModelIndex& index, int role) const {
    if ((role == VisibleCountRole || role == VisibleBytesRole) && index.isValid() &&
        !index.parent().isValid() && model_.grouped()) {
        // This sizes totals_ to the proxy's top-level rows, so it has to run before the lookup by
        // index.row().
        computeTotals();
        const auto& totals = totals_[static_cast<std::size_t>(index.row())];
        return role == VisibleCountRole ? QVariant(totals.count)
                                        : QVariant::fromValue<qint64>(totals.bytes);
    }
    return QSortFilterProxyModel::data(index, role);
}

}  // namespace pallisto::app
