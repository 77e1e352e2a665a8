// Plan rows kept compactly, for apply's million-row plans: each path as its folder (shared by
// the rows in it) and its name, a destination named as its source without a second copy of the
// name, a digest of 64 hex digits as its 32 bytes, all text in one arena. A row is read back as
// a PlanEntry exactly as it was added.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/compact_store.h"
#include "core/records.h"

namespace pallisto {

class PlanRows {
  public:
    PlanRows() = default;
    PlanRows(PlanRows&&) noexcept = default;
    PlanRows& operator=(PlanRows&&) noexcept = default;
    PlanRows(const PlanRows&) = delete;
    PlanRows& operator=(const PlanRows&) = delete;

    static PlanRows of(const std::vector<PlanEntry>& entries);

    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    // Throws std::length_error for a field of 4 GiB or more.
    void add(std::string_view source, std::string_view destination, PlanRule rule,
             std::optional<std::int64_t> size, std::string_view sha256, std::string_view note);
    void add(const PlanEntry& entry) {
        add(entry.source, entry.destination, entry.rule, entry.size, entry.sha256, entry.note);
    }

    PlanRule rule(std::size_t i) const { return rows_[i].rule; }
    std::optional<std::int64_t> sizeOf(std::size_t i) const {
        const Row& row = rows_[i];
        return row.hasSize ? std::optional<std::int64_t>(row.size) : std::nullopt;
    }
    // Row i into `into`, reusing the room its strings have.
    void load(std::size_t i, PlanEntry& into) const;
    PlanEntry at(std::size_t i) const {
        PlanEntry entry;
        load(i, entry);
        return entry;
    }
    void sourceInto(std::size_t i, std::string& into) const;
    std::vector<PlanEntry> entries() const;

    // Keeps the rows at `indices` (ascending), in that order.
    void keepOnly(const std::vector<std::uint32_t>& indices);

  private:
    static constexpr std::uint32_t noFolder = UINT32_MAX;
    struct Row {
        const char* text = nullptr;  // source name, destination name, sha256, note
        std::int64_t size = 0;
        std::uint32_t sourceFolder = noFolder;
        std::uint32_t destinationFolder = noFolder;
        std::uint32_t sourceName = 0;       // lengths in `text`
        std::uint32_t destinationName = 0;  // 0 with sameName
        std::uint32_t sha256 = 0;
        std::uint32_t note = 0;
        bool hasSize = false;
        bool sameName = false;   // the destination's name is the source's
        bool hexDigest = false;  // sha256 holds 32 bytes for 64 lower-case hex digits
        PlanRule rule = PlanRule::other;
    };
    std::uint32_t folderOf(std::string_view folder);
    void pathInto(std::uint32_t folder, std::string_view name, std::string& into) const;

    // In blocks, so that a million rows are never copied to grow, nor given twice their room.
    std::deque<Row> rows_;
    std::vector<std::string_view> folders_;  // text in arena_
    IndexTable folderIndex_;
    TextArena arena_;
};

}  // namespace pallisto
