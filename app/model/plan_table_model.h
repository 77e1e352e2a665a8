// The review table's item model over the session's plan rows. It keeps no copy of the rows:
// per row it caches only what searching, filtering, sorting and grouping need (the file name
// and its search form, collation keys of the name and the destination, the size, the group,
// and whether the row was changed or has problems); every shown text is read from the
// session's rows when asked for.
//
// Grouped, the top level holds one section row per group that has rows, in group order, each
// holding its rows in plan order; ungrouped, the rows are flat in plan order. Edits that keep
// the same sources in the same places update the rows in place, so views keep their scroll
// position, current row, selection and expanded sections. A few rows moving between sections
// are a layout change; many are a reset (the review screen restores its view state), as is
// any other new list.
#pragma once

#include <QAbstractItemModel>
#include <QCollator>
#include <QCollatorSortKey>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/model/localizer.h"
#include "app/model/review_types.h"
#include "core/records.h"

namespace pallisto::app {

class SessionModel;

class PlanTableModel final : public QAbstractItemModel {
    Q_OBJECT

  public:
    enum class Column { name, goesTo, why, size, marker };
    static constexpr int columnTotal = 5;

    // The marker drawn at the end of a row.
    enum class Marker { none, changed, problem };

    enum Role {
        // The row's source path (plan rows only).
        SourcePathRole = Qt::UserRole + 1,
        // Whether the index is a section row.
        SectionRole,
        // The PlanGroup of a section or a row, as an int.
        GroupRole,
        // The Marker of a row, as an int.
        MarkerRole,
        // The size in bytes, or an invalid QVariant when the row has none.
        SizeRole,
    };

    // What is cached per plan row.
    struct RowInfo {
        QString name;           // last path component of the source
        QString searchName;     // its search form in the interface locale
        std::int64_t size = 0;  // 0 when the row has no size
        bool hasSize = false;
        PlanGroup group = PlanGroup::other;
        bool changed = false;
        bool problem = false;
    };

    PlanTableModel(const SessionModel& session, const Strings& strings, QObject* parent = nullptr);
    ~PlanTableModel() override;

    const SessionModel& session() const { return session_; }
    const Strings& strings() const { return strings_; }
    // New interface texts: rebuilds the search forms and collation keys.
    void setStrings(const Strings& strings);

    bool grouped() const { return grouped_; }
    void setGrouped(bool grouped);

    // Compares the session's rows with the cached ones and announces the difference. Called
    // after each session operation that touched the rows or their problems.
    void refresh();

    int planRowCount() const { return static_cast<int>(info_.size()); }
    const RowInfo& info(int planRow) const { return info_[static_cast<std::size_t>(planRow)]; }
    const QCollatorSortKey& nameKey(int planRow) const {
        return nameKeys_[static_cast<std::size_t>(planRow)];
    }
    // Built when first asked for: only the goes-to order needs them.
    const QCollatorSortKey& destinationKey(int planRow) const {
        if (destinationKeys_.size() != info_.size()) buildDestinationKeys();
        return destinationKeys_[static_cast<std::size_t>(planRow)];
    }
    // The session's row, or nothing when the index is a section or stale.
    const PlanEntry* entry(int planRow) const;
    // Why the row goes where it goes: "Changed by you" for a destination the user chose.
    QString whyText(int planRow) const;

    // The plan row of an index, or -1 for a section row or an invalid index.
    int planRow(const QModelIndex& index) const;
    // The group of a section row.
    std::optional<PlanGroup> sectionGroup(const QModelIndex& index) const;
    QModelIndex indexOfPlanRow(int planRow, int column = 0) const;
    QModelIndex indexOfSection(PlanGroup group) const;
    // The plan row of a source path, or -1.
    int planRowOf(const std::string& source) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  signals:
    // The collation keys or search forms were rebuilt; orders and searches must be redone.
    void keysRebuilt();

  private:
    struct Identity {
        std::size_t source = 0;
        std::size_t content = 0;
    };

    void rebuildAll();
    void buildKeys();
    void buildDestinationKeys() const;
    void buildGroups();
    RowInfo infoFor(const PlanEntry& row) const;
    Identity identityOf(const PlanEntry& row) const;
    void emitChangedRuns(const std::vector<int>& changedRows);
    void configureCollator();

    const SessionModel& session_;
    Strings strings_;
    QCollator collator_;
    bool grouped_ = true;
    std::optional<std::string> root_;

    std::vector<RowInfo> info_;
    std::vector<Identity> identity_;
    std::vector<QCollatorSortKey> nameKeys_;
    mutable std::vector<QCollatorSortKey> destinationKeys_;
    // Grouped layout: the groups that have rows, in group order; each group's plan rows in
    // plan order; and every plan row's place within its group.
    std::vector<PlanGroup> sections_;
    std::array<int, planGroupCount> sectionOfGroup_{};
    std::array<std::vector<int>, planGroupCount> groupRows_;
    std::vector<int> placeInGroup_;
    // Source path to plan row, built when first asked for; views into the session's rows.
    mutable std::unordered_map<std::string_view, int> rowOfSource_;
    mutable bool rowOfSourceValid_ = false;
};

}  // namespace pallisto::app
