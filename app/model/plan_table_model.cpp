/*
 * Serves the session's plan rows to Qt views as sections with rows, or as a flat list, without
 * copying the rows. An index carries its parent in its internal id, and the tables filled by
 * buildGroups translate between a place in the tree and a plan row. After the session changes,
 * refresh compares stored hashes with the current rows and announces the difference as
 * dataChanged, a layout change or a reset. Texts are made in data from the session's row, so the
 * session has to outlive the model.
 */
#include "app/model/plan_table_model.h"

#include <algorithm>
#include <functional>

#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "core/paths.h"

namespace pallisto::app {

namespace {

// Internal id of top-level indexes, whether sections or flat rows. A row inside a section carries
// its group's number plus one, so group 0 gives 1 and cannot be mistaken for the top level.
constexpr quintptr topLevel = 0;

std::size_t combine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The length is passed along because a string_view need not end in a null byte.
QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

PlanTableModel::PlanTableModel(const SessionModel& session, const Strings& strings, QObject* parent)
    : QAbstractItemModel(parent), session_(session), strings_(strings) {
    // The collator comes first because rebuildAll makes the name keys with it.
    configureCollator();
    rebuildAll();
}

PlanTableModel::~PlanTableModel() = default;

// Numeric mode compares runs of digits by value, so "file2" sorts before "file10". Sort keys
// compare correctly only with keys of an equally configured collator, so they have to be rebuilt
// after this runs.
void PlanTableModel::configureCollator() {
    collator_ = QCollator(strings_.locale());
    collator_.setNumericMode(true);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
}

// Equal Strings share table and locale, so nothing derived from them can differ. Otherwise search
// forms and keys are remade before keysRebuilt, because the proxy filters and sorts again inside
// that signal.
void PlanTableModel::setStrings(const Strings& strings) {
    if (strings == strings_) return;
    strings_ = strings;
    configureCollator();
    for (RowInfo& info : info_) info.searchName = searchForm(info.name, strings_.locale());
    buildKeys();
    emit keysRebuilt();
    if (!info_.empty()) {
        // Every shown text may change with the language; the structure stays.
        for (int s = 0; s < rowCount(); ++s) {
            const QModelIndex section = index(s, 0);
            // A dataChanged range must lie under one parent, so each section's rows are announced
            // apart from the top level. In the flat layout this count is 0 and the closing notice
            // covers the rows.
            const int children = rowCount(section);
            if (children > 0) {
                emit dataChanged(index(0, 0, section),
                                 index(children - 1, columnTotal - 1, section));
            }
        }
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnTotal - 1));
    }
    emit headerDataChanged(Qt::Horizontal, 0, columnTotal - 1);
}

void PlanTableModel::setGrouped(bool grouped) {
    if (grouped == grouped_) return;
    // The same plan row has a different place and internal id in the two layouts, so no old index
    // can be carried over.
    beginResetModel();
    grouped_ = grouped;
    endResetModel();
}

// Reads root_ and strings_, so both must be current. A missing size is cached as 0 with hasSize
// false: sums can use the number while the display still tells it from an empty file.
PlanTableModel::RowInfo PlanTableModel::infoFor(const PlanEntry& row) const {
    RowInfo info;
    info.name = fromView(lastComponent(row.source));
    info.searchName = searchForm(info.name, strings_.locale());
    info.hasSize = row.size.has_value();
    info.size = row.size.value_or(0);
    info.group = planGroup(row, root_);
    info.changed = session_.review().isChanged(row);
    info.problem = session_.review().problemsBySource().count(row.source) > 0;
    return info;
}

// Two hashes stand in for a copy of the row, so refresh can see what changed after the session has
// edited its rows. A new source means another list, new content only an update. A row field that
// the model shows or groups by has to be mixed in here, or refresh will not notice it changing.
PlanTableModel::Identity PlanTableModel::identityOf(const PlanEntry& row) const {
    const std::hash<std::string> text;
    Identity id;
    id.source = text(row.source);
    std::size_t content = combine(text(row.destination), static_cast<std::size_t>(row.rule));
    // A missing size gives 0 and a size of 0 gives 1, so the two count as different content.
    content = combine(content, row.size ? static_cast<std::size_t>(*row.size) + 1 : 0);
    content = combine(content, text(row.sha256));
    id.content = combine(content, text(row.note));
    return id;
}

// Name keys are made at once. Destination keys are only dropped: their count then differs from
// that of info_, which makes destinationKey build them on demand.
void PlanTableModel::buildKeys() {
    nameKeys_.clear();
    destinationKeys_.clear();
    nameKeys_.reserve(info_.size());
    for (const RowInfo& info : info_) nameKeys_.push_back(collator_.sortKey(info.name));
}

// Walks info_ but reads the session's rows, so it must run while both lists match row for row.
void PlanTableModel::buildDestinationKeys() const {
    const std::vector<PlanEntry>& rows = session_.review().rows();
    destinationKeys_.clear();
    destinationKeys_.reserve(info_.size());
    for (std::size_t i = 0; i < info_.size(); ++i) {
        destinationKeys_.push_back(collator_.sortKey(QString::fromStdString(rows[i].destination)));
    }
}

// Fills two tables that undo each other: groupRows_ leads from group and place to plan row,
// placeInGroup_ back to the place. With plan rows 0, 1, 2 in groups A, B, A, group A holds 0 and
// 2, and the places are 0, 0, 1. It sends no signals, so callers with views attached wrap it in a
// reset or layout change.
void PlanTableModel::buildGroups() {
    for (auto& members : groupRows_) members.clear();
    placeInGroup_.assign(info_.size(), 0);
    for (std::size_t i = 0; i < info_.size(); ++i) {
        auto& members = groupRows_[static_cast<std::size_t>(info_[i].group)];
        placeInGroup_[i] = static_cast<int>(members.size());
        members.push_back(static_cast<int>(i));
    }
    sections_.clear();
    sectionOfGroup_.fill(-1);
    // A section's row is its rank among the groups that have rows. If only the first and third
    // groups do, they become sections 0 and 1, and the second keeps -1.
    for (PlanGroup group : allPlanGroups) {
        if (groupRows_[static_cast<std::size_t>(group)].empty()) continue;
        sectionOfGroup_[static_cast<std::size_t>(group)] = static_cast<int>(sections_.size());
        sections_.push_back(group);
    }
}

// Announces nothing itself; refresh wraps it in a reset. root_ is set before the loop because
// infoFor groups by it, and the keys and groups come after the loop because they read info_.
void PlanTableModel::rebuildAll() {
    const std::vector<PlanEntry>& rows = session_.review().rows();
    root_ = session_.destinationRoot();
    info_.clear();
    identity_.clear();
    info_.reserve(rows.size());
    identity_.reserve(rows.size());
    for (const PlanEntry& row : rows) {
        info_.push_back(infoFor(row));
        identity_.push_back(identityOf(row));
    }
    buildKeys();
    buildGroups();
    rowOfSourceValid_ = false;
}

// The first pass checks place by place that the sources are the same, and resets the list if not.
// The second updates the caches of rows that differ and collects their numbers, which decide the
// kind of notice. If no row differs, nothing is emitted.
void PlanTableModel::refresh() {
    const std::vector<PlanEntry>& rows = session_.review().rows();
    // The map's keys are views into the session's strings, which may have been replaced, so it is
    // given up in any case.
    rowOfSourceValid_ = false;
    // A new root counts as a new list, because the groups and the shown destinations depend on it.
    // The size test also keeps the loop below from reading past the end of identity_.
    bool sameSources = rows.size() == info_.size() && root_ == session_.destinationRoot();
    std::vector<Identity> identities;
    identities.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        identities.push_back(identityOf(rows[i]));
        if (sameSources && identities.back().source != identity_[i].source) sameSources = false;
    }
    if (!sameSources) {
        beginResetModel();
        rebuildAll();
        endResetModel();
        return;
    }

    std::vector<int> changedRows;
    std::size_t regrouped = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool contentChanged = identities[i].content != identity_[i].content;
        RowInfo& info = info_[i];
        const bool changed = session_.review().isChanged(rows[i]);
        const bool problem = session_.review().problemsBySource().count(rows[i].source) > 0;
        // The two flags come from the session's review and are not part of the content hash, so
        // they are compared on their own.
        if (!contentChanged && changed == info.changed && problem == info.problem) continue;
        if (contentChanged) {
            RowInfo fresh = infoFor(rows[i]);
            if (fresh.group != info.group) ++regrouped;
            info = std::move(fresh);
            // A key is replaced singly only when the set has been built; otherwise destinationKey
            // makes them all later. The name key stays, since the source is the same.
            if (destinationKeys_.size() == info_.size()) {
                destinationKeys_[i] =
                    collator_.sortKey(QString::fromStdString(rows[i].destination));
            }
            identity_[i] = identities[i];
        } else {
            info.changed = changed;
            info.problem = problem;
        }
        changedRows.push_back(static_cast<int>(i));
    }
    if (changedRows.empty()) return;

    if (grouped_ && regrouped > 0) {
        // Rows move between sections (and sections may come or go). A layout change carries
        // every persistent index to its row's new place, but Qt's proxy, selection and view
        // spend far more than linear time on it once the indexes number in the thousands (a
        // bulk edit froze the window for minutes): past a bound, a reset costs one rebuild,
        // and the screen puts its selection, open sections and current row back itself.
        constexpr std::size_t manyMoved = 256;
        if (regrouped > manyMoved) {
            beginResetModel();
            buildGroups();
            endResetModel();
            return;
        }
        // info_ already holds the new groups, but these tables still describe the layout that the
        // old indexes refer to. They are copied because buildGroups overwrites them.
        const std::vector<PlanGroup> oldSections = sections_;
        const auto oldGroupRows = groupRows_;
        // The persistent indexes are listed after this signal, since views and proxies may create
        // more of them in answer to it.
        emit layoutAboutToBeChanged();
        // The plan row behind each old place, remembered before the groups are rebuilt.
        const QModelIndexList before = persistentIndexList();
        std::vector<std::pair<PlanGroup, int>> targets;  // section group, or plan row
        targets.reserve(static_cast<std::size_t>(before.size()));
        for (const QModelIndex& old : before) {
            // Only the grouped layout gets here, so a top-level index is a section. It is
            // remembered by group, as its row may shift, and marked by -1 in place of a plan row.
            if (old.internalId() == topLevel) {
                targets.emplace_back(oldSections[static_cast<std::size_t>(old.row())], -1);
            } else {
                const auto group = static_cast<std::size_t>(old.internalId() - 1);
                targets.emplace_back(PlanGroup::other,
                                     oldGroupRows[group][static_cast<std::size_t>(old.row())]);
            }
        }
        buildGroups();
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype k = 0; k < before.size(); ++k) {
            const auto& [group, planRow] = targets[static_cast<std::size_t>(k)];
            const int column = before[k].column();
            // When sections A, B, C lose A, an index on C moves from row 2 to row 1. An index on A
            // itself becomes invalid, because its group no longer has a section.
            after.push_back(planRow < 0 ? indexOfSection(group).siblingAtColumn(column)
                                        : indexOfPlanRow(planRow, column));
        }
        changePersistentIndexList(before, after);
        emit layoutChanged();
        return;
    }
    emitChangedRuns(changedRows);
}

// Each dataChanged range lies under a single parent, as Qt requires. Changed rows 2, 3 and 7 of
// one section make two runs: 2 to 3, and 7 alone.
void PlanTableModel::emitChangedRuns(const std::vector<int>& changedRows) {
    // Runs of neighbouring rows under each parent, by parent (-1: the top level).
    std::vector<std::pair<int, int>> places;
    places.reserve(changedRows.size());
    for (int planRow : changedRows) {
        const QModelIndex index = indexOfPlanRow(planRow);
        places.emplace_back(index.parent().isValid() ? index.parent().row() : -1, index.row());
    }
    // Neighbours in the plan may lie in different sections. Sorting by parent and then by place
    // brings the runs together, which both loops below rely on.
    std::sort(places.begin(), places.end());
    // Many scattered rows: one notice per parent over their whole span costs the views far
    // less than one per run.
    constexpr std::size_t manyRuns = 64;
    std::size_t runs = 1;
    for (std::size_t k = 1; k < places.size(); ++k) {
        if (places[k].first != places[k - 1].first ||
            places[k].second != places[k - 1].second + 1) {
            ++runs;
        }
    }
    // Past the bound a range also takes in unchanged rows: 2, 3 and 7 are announced as 2 to 7.
    // Views refresh more than needed but miss no change.
    const bool spans = runs > manyRuns;
    std::size_t k = 0;
    while (k < places.size()) {
        std::size_t end = k;
        while (end + 1 < places.size() && places[end + 1].first == places[k].first &&
               (spans || places[end + 1].second == places[end].second + 1)) {
            ++end;
        }
        const QModelIndex parent =
            places[k].first < 0 ? QModelIndex() : createIndex(places[k].first, 0, topLevel);
        emit dataChanged(index(places[k].second, 0, parent),
                         index(places[end].second, columnTotal - 1, parent));
        k = end + 1;
    }
}

QString PlanTableModel::whyText(int planRow) const {
    const PlanEntry* row = entry(planRow);
    if (!row) return {};
    // A destination the user chose is theirs, not the rule's; a kept row says so itself.
    if (info_[static_cast<std::size_t>(planRow)].changed && row->rule != PlanRule::skipped) {
        return strings_.text(key::reasonChangedByYou);
    }
    // A reason may name another item ("duplicate of …").
    return escapedControls(reasonsText(strings_, *row, session_.review().settleMinutes(*row)));
}

// Until refresh runs, the session may hold more or fewer rows than the cache, so both sizes are
// checked. The pointer leads into the session's list and must not be kept across an operation that
// changes it.
const PlanEntry* PlanTableModel::entry(int planRow) const {
    const std::vector<PlanEntry>& rows = session_.review().rows();
    if (planRow < 0 || static_cast<std::size_t>(planRow) >= rows.size() ||
        static_cast<std::size_t>(planRow) >= info_.size()) {
        return nullptr;
    }
    return &rows[static_cast<std::size_t>(planRow)];
}

// In the grouped layout, id 3 at row 4 means groupRows_[2][4]. The index must belong to the
// current layout.
int PlanTableModel::planRow(const QModelIndex& index) const {
    if (!index.isValid() || index.model() != this) return -1;
    if (!grouped_) return index.row();
    if (index.internalId() == topLevel) return -1;
    const auto& members = groupRows_[static_cast<std::size_t>(index.internalId() - 1)];
    return members[static_cast<std::size_t>(index.row())];
}

// Flat rows carry the top-level id too, so grouped_ has to be asked before the id can mean a
// section.
std::optional<PlanGroup> PlanTableModel::sectionGroup(const QModelIndex& index) const {
    if (!grouped_ || !index.isValid() || index.model() != this || index.internalId() != topLevel) {
        return std::nullopt;
    }
    return sections_[static_cast<std::size_t>(index.row())];
}

// The reverse of planRow. Grouped, it combines the group from info_ with the place from
// placeInGroup_, so after a row changes group buildGroups must run first.
QModelIndex PlanTableModel::indexOfPlanRow(int planRow, int column) const {
    if (planRow < 0 || static_cast<std::size_t>(planRow) >= info_.size()) return {};
    if (!grouped_) return createIndex(planRow, column, topLevel);
    const auto group = info_[static_cast<std::size_t>(planRow)].group;
    return createIndex(placeInGroup_[static_cast<std::size_t>(planRow)], column,
                       static_cast<quintptr>(group) + 1);
}

QModelIndex PlanTableModel::indexOfSection(PlanGroup group) const {
    if (!grouped_) return {};
    const int section = sectionOfGroup_[static_cast<std::size_t>(group)];
    return section < 0 ? QModelIndex() : createIndex(section, 0, topLevel);
}

// The map is built on the first lookup after a refresh, so later lookups share that one pass. If a
// source occurred twice, emplace would keep the earlier row.
int PlanTableModel::planRowOf(const std::string& source) const {
    if (!rowOfSourceValid_) {
        rowOfSource_.clear();
        const std::vector<PlanEntry>& rows = session_.review().rows();
        const std::size_t count = std::min(rows.size(), info_.size());
        rowOfSource_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            rowOfSource_.emplace(rows[i].source, static_cast<int>(i));
        }
        rowOfSourceValid_ = true;
    }
    const auto found = rowOfSource_.find(source);
    return found == rowOfSource_.end() ? -1 : found->second;
}

// Only column 0 of a section has children, the same rule as in rowCount. The id stores the group
// rather than the section's row, so it keeps its meaning when other sections come or go.
QModelIndex PlanTableModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= columnTotal) return {};
    if (!parent.isValid()) {
        const auto count = grouped_ ? sections_.size() : info_.size();
        if (static_cast<std::size_t>(row) >= count) return {};
        return createIndex(row, column, topLevel);
    }
    const auto group = sectionGroup(parent);
    if (!group || parent.column() != 0) return {};
    const auto& members = groupRows_[static_cast<std::size_t>(*group)];
    if (static_cast<std::size_t>(row) >= members.size()) return {};
    return createIndex(row, column, static_cast<quintptr>(*group) + 1);
}

QModelIndex PlanTableModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == topLevel) return {};
    const auto group = static_cast<std::size_t>(child.internalId() - 1);
    return createIndex(sectionOfGroup_[group], 0, topLevel);
}

int PlanTableModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return static_cast<int>(grouped_ ? sections_.size() : info_.size());
    }
    const auto group = sectionGroup(parent);
    if (!group || parent.column() != 0) return 0;
    return static_cast<int>(groupRows_[static_cast<std::size_t>(*group)].size());
}

int PlanTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.column() != 0 ? 0 : columnTotal;
}

bool PlanTableModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant PlanTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.model() != this) return {};
    if (const auto group = sectionGroup(index)) {
        switch (role) {
            case Qt::DisplayRole:
                return index.column() == 0 ? strings_.text(textKey(*group)) : QVariant();
            case SectionRole:
                return true;
            case GroupRole:
                return static_cast<int>(*group);
            default:
                return {};
        }
    }
    const int row = planRow(index);
    // The row can be gone from the session before refresh has run; the cell is then empty.
    const PlanEntry* planEntry = entry(row);
    if (!planEntry) return {};
    const RowInfo& info = info_[static_cast<std::size_t>(row)];
    const auto column = static_cast<Column>(index.column());
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case Column::name:
                    // Names and destinations pass through escapedControls when shown, while
                    // SourcePathRole gives the path as stored, fit for planRowOf.
                    return escapedControls(info.name);
                case Column::goesTo:
                    return escapedControls(
                        destinationText(strings_, planEntry->destination, root_));
                case Column::why:
                    return whyText(planRow(index));
                case Column::size:
                    return info.hasSize ? byteText(info.size, strings_.locale()) : QString();
                case Column::marker:
                    return {};
            }
            return {};
        case Qt::ToolTipRole:
            switch (column) {
                case Column::name:
                    return plainToolTip(escapedControls(info.name));
                case Column::goesTo:
                    return plainToolTip(
                        escapedControls(QString::fromStdString(planEntry->destination)));
                case Column::why:
                    return plainToolTip(whyText(planRow(index)));
                default:
                    return {};
            }
        // The marker column has no display text, so this role puts the marker into words. A
        // problem outranks a change, as in MarkerRole.
        case Qt::AccessibleTextRole:
            if (column == Column::marker) {
                if (info.problem) return strings_.text(key::a11yProblem);
                if (info.changed) return strings_.text(key::a11yChanged);
                return QString();
            }
            return data(index, Qt::DisplayRole);
        case Qt::TextAlignmentRole:
            if (column == Column::size) {
                return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
            }
            return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        case SourcePathRole:
            return QString::fromStdString(planEntry->source);
        case SectionRole:
            return false;
        case GroupRole:
            return static_cast<int>(info.group);
        case MarkerRole:
            return static_cast<int>(info.problem   ? Marker::problem
                                    : info.changed ? Marker::changed
                                                   : Marker::none);
        case SizeRole:
            return info.hasSize ? QVariant::fromValue<qint64>(info.size) : QVariant();
        default:
            return {};
    }
}

QVariant PlanTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnTotal) return {};
    if (role == Qt::DisplayRole) {
        switch (static_cast<Column>(section)) {
            case Column::name:
                return strings_.text(key::colName);
            case Column::goesTo:
                return strings_.text(key::colGoesTo);
            case Column::why:
                return strings_.text(key::colWhy);
            case Column::size:
                return strings_.text(key::colSize);
            case Column::marker:
                return QString();
        }
    }
    if (role == Qt::TextAlignmentRole && static_cast<Column>(section) == Column::size) {
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    }
    return {};
}

// Sections are enabled but not selectable, so selecting in a view picks plan rows only.
Qt::ItemFlags PlanTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    if (sectionGroup(index)) return Qt::ItemIsEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

}  // namespace pallisto::app
