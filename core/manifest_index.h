// The manifest's top-level rows by item name, as the plan checks read them: kind, size,
// modification time and digest, kept in one arena with a table of row numbers, so that a
// million rows take a small part of what a map of whole entries would.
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

// What the plan checks read of one top-level manifest row.
struct IndexedManifestEntry {
    EntryKind kind = EntryKind::file;
    std::optional<std::int64_t> size;
    std::string mtime;
    std::string sha256;

    bool isSkipped() const;
};

class ManifestIndex {
  public:
    ManifestIndex() = default;
    ManifestIndex(ManifestIndex&&) noexcept = default;
    ManifestIndex& operator=(ManifestIndex&&) noexcept = default;
    ManifestIndex(const ManifestIndex&) = delete;
    ManifestIndex& operator=(const ManifestIndex&) = delete;

    std::size_t size() const { return index_.size(); }
    std::size_t count(std::string_view name) const { return lookup(name) != IndexTable::none; }
    // The row named `name` into `into` (reusing its room); false when there is none.
    bool find(std::string_view name, IndexedManifestEntry& into) const;
    // Throws std::out_of_range when there is none.
    IndexedManifestEntry at(std::string_view name) const;

    void reserve(std::size_t count);
    // Keyed by the entry's path; a later row of the same path replaces the earlier one.
    void insert_or_assign(const ManifestEntry& entry);
    void clear();

  private:
    struct Row {
        const char* text = nullptr;  // name, mtime, sha256
        std::int64_t size = 0;
        std::uint32_t name = 0;  // lengths in `text`
        std::uint32_t mtime = 0;
        std::uint32_t sha256 = 0;
        bool hasSize = false;
        bool hexDigest = false;
        std::uint8_t kind = 0;  // an EntryKind
    };
    std::uint32_t lookup(std::string_view name) const;

    // In blocks, so that a million rows are never copied to grow, nor given twice their room;
    // rows replaced by a later one stay, unused.
    std::deque<Row> rows_;
    IndexTable index_;
    TextArena arena_;
};

}  // namespace pallisto
