/*
 * Packs each row's name, time and digest end to end in the arena and finds rows by hashing the
 * name. Inserting appends a numbered row and points the table at it; lookups go from name to
 * number to row, then rebuild the fields by walking the stored lengths. Replaced rows still use up
 * row numbers, though size() counts only distinct names.
 */
#include "core/manifest_index.h"

#include <cstring>
#include <stdexcept>

namespace pallisto {

bool IndexedManifestEntry::isSkipped() const {
    return kind == EntryKind::symlink || kind == EntryKind::other ||
           kind == EntryKind::unreadable || kind == EntryKind::skipped;
}

namespace {

std::uint32_t lengthOf(std::string_view text) {
    if (text.size() >= UINT32_MAX) throw std::length_error("manifest field too long");
    return static_cast<std::uint32_t>(text.size());
}

}  // namespace

std::uint32_t ManifestIndex::lookup(std::string_view name) const {
    return index_.find(IndexTable::hashOf(name), [&](std::uint32_t i) {
        return std::string_view(rows_[i].text, rows_[i].name) == name;
    });
}

// On false, `into` is left untouched, so a reused entry still holds its earlier values.
bool ManifestIndex::find(std::string_view name, IndexedManifestEntry& into) const {
    const std::uint32_t i = lookup(name);
    if (i == IndexTable::none) return false;
    const Row& row = rows_[i];
    const char* at = row.text + row.name;
    into.kind = static_cast<EntryKind>(row.kind);
    into.size = row.hasSize ? std::optional<std::int64_t>(row.size) : std::nullopt;
    into.mtime.assign(at, row.mtime);
    at += row.mtime;
    if (row.hexDigest)
        Digest32::unpack(at, into.sha256);
    else
        into.sha256.assign(at, row.sha256);
    return true;
}

IndexedManifestEntry ManifestIndex::at(std::string_view name) const {
    IndexedManifestEntry entry;
    if (!find(name, entry)) throw std::out_of_range("no manifest row of that name");
    return entry;
}

// Sizes only the table; the row deque has no reserve and grows by blocks.
void ManifestIndex::reserve(std::size_t count) {
    index_.reserve(count);
}

void ManifestIndex::insert_or_assign(const ManifestEntry& entry) {
    Row row;
    row.name = lengthOf(entry.path);
    row.mtime = lengthOf(entry.mtime);
    row.hexDigest = Digest32::packable(entry.sha256);
    row.sha256 = row.hexDigest ? 32 : lengthOf(entry.sha256);
    // Kept apart from the size so that an unknown size does not come back as 0.
    row.hasSize = entry.size.has_value();
    row.size = entry.size.value_or(0);
    row.kind = static_cast<std::uint8_t>(entry.kind);
    // Summed as size_t, since three 32-bit lengths could wrap. A 5-byte name, 20-byte time and
    // packed digest take 57 bytes, the digest starting at 25.
    const std::size_t total = std::size_t{row.name} + row.mtime + row.sha256;
    char* text = total == 0 ? nullptr : arena_.allocate(total);
    row.text = text;
    if (row.name != 0) std::memcpy(text, entry.path.data(), row.name);
    if (row.mtime != 0) std::memcpy(text + row.name, entry.mtime.data(), row.mtime);
    char* digest = text + row.name + row.mtime;
    if (row.hexDigest)
        Digest32::pack(entry.sha256, digest);
    else if (row.sha256 != 0)
        std::memcpy(digest, entry.sha256.data(), row.sha256);

    // Row numbers must stay below `none`, which lookup returns for an absent name.
    if (rows_.size() >= IndexTable::none) throw std::length_error("manifest too long");
    const auto next = static_cast<std::uint32_t>(rows_.size());
    rows_.push_back(row);
    const std::string_view name = entry.path;
    if (std::uint32_t* found = index_.insert(IndexTable::hashOf(name), next, [&](std::uint32_t i) {
            return std::string_view(rows_[i].text, rows_[i].name) == name;
        }))
        *found = next;
}

void ManifestIndex::clear() {
    rows_ = {};
    index_.clear();
    arena_.clear();
}

}  // namespace pallisto
