/*
 * Packs plan entries into fixed-size rows whose text lies end to end in one arena block per row,
 * and builds the entries again on request. Adding a row splits both paths, gives each distinct
 * folder a number, and writes the remaining pieces in a fixed order. Loading walks the same order
 * using the stored lengths, so the two sides must change together. Rows are addressed by position,
 * which filtering renumbers.
 */
#include "core/plan_rows.h"

#include <cstring>
#include <stdexcept>

namespace pallisto {

namespace {

std::uint32_t lengthOf(std::string_view text) {
    if (text.size() >= UINT32_MAX) throw std::length_error("plan field too long");
    return static_cast<std::uint32_t>(text.size());
}

// A path as its folder and its name: the folder is all before the last "/", so that the path
// is the folder, "/" and the name again; a path without "/" has no folder.
std::pair<std::optional<std::string_view>, std::string_view> split(std::string_view path) {
    // "/a" gives an empty folder and "a", while "a" gives no folder; keeping the two apart is what
    // lets the leading slash come back.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::nullopt, path};
    return {path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

PlanRows PlanRows::of(const std::vector<PlanEntry>& entries) {
    PlanRows rows;
    for (const auto& entry : entries) rows.add(entry);
    return rows;
}

std::uint32_t PlanRows::folderOf(std::string_view folder) {
    const std::uint32_t hash = IndexTable::hashOf(folder);
    const auto next = static_cast<std::uint32_t>(folders_.size());
    // The number is entered in the index before the folder is stored, so it must equal the
    // position the push below fills. The comparison settles equal hashes of different folders.
    if (const std::uint32_t* found =
            folderIndex_.insert(hash, next, [&](std::uint32_t i) { return folders_[i] == folder; }))
        return *found;
    folders_.push_back(arena_.add(folder));
    return next;
}

void PlanRows::add(std::string_view source, std::string_view destination, PlanRule rule,
                   std::optional<std::int64_t> size, std::string_view sha256,
                   std::string_view note) {
    const auto [sourceFolder, sourceName] = split(source);
    const auto [destinationFolder, destinationName] = split(destination);
    Row row;
    row.sourceFolder = sourceFolder ? folderOf(*sourceFolder) : noFolder;
    row.destinationFolder = destinationFolder ? folderOf(*destinationFolder) : noFolder;
    row.sourceName = lengthOf(sourceName);
    row.sameName = destinationFolder && destinationName == sourceName;
    // Zero alone does not mean a shared name: a destination ending in "/" also has an empty name,
    // so loading relies on the flag.
    row.destinationName = row.sameName ? 0 : lengthOf(destinationName);
    row.hexDigest = Digest32::packable(sha256);
    row.sha256 = row.hexDigest ? 32 : lengthOf(sha256);
    row.note = lengthOf(note);
    row.size = size.value_or(0);
    row.hasSize = size.has_value();
    row.rule = rule;
    // Widened first so that four 32-bit lengths cannot wrap. "/in/a.txt" to "/in/Docs/a.txt" with
    // a packable digest and no note takes 5 + 0 + 32 + 0 = 37 bytes.
    const std::size_t total =
        std::size_t{row.sourceName} + row.destinationName + row.sha256 + row.note;
    char* text = total == 0 ? nullptr : arena_.allocate(total);
    // Saved before the writes below advance the pointer.
    row.text = text;
    auto put = [&text](std::string_view piece) {
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (piece.empty()) return;
        std::memcpy(text, piece.data(), piece.size());
        text += piece.size();
    };
    put(sourceName);
    if (!row.sameName) put(destinationName);
    if (row.hexDigest) {
        Digest32::pack(sha256, text);
        text += 32;
    } else {
        put(sha256);
    }
    put(note);
    rows_.push_back(row);
}

void PlanRows::pathInto(std::uint32_t folder, std::string_view name, std::string& into) const {
    if (folder == noFolder) {
        into.assign(name);
        return;
    }
    const std::string_view prefix = folders_[folder];
    into.resize(prefix.size() + 1 + name.size());
    char* out = into.data();
    if (!prefix.empty()) std::memcpy(out, prefix.data(), prefix.size());
    out[prefix.size()] = '/';
    if (!name.empty()) std::memcpy(out + prefix.size() + 1, name.data(), name.size());
}

void PlanRows::sourceInto(std::size_t i, std::string& into) const {
    const Row& row = rows_[i];
    pathInto(row.sourceFolder, {row.text, row.sourceName}, into);
}

void PlanRows::load(std::size_t i, PlanEntry& into) const {
    const Row& row = rows_[i];
    const char* at = row.text;
    const std::string_view sourceName(at, row.sourceName);
    at += row.sourceName;
    std::string_view destinationName = sourceName;
    if (!row.sameName) {
        destinationName = {at, row.destinationName};
        at += row.destinationName;
    }
    pathInto(row.sourceFolder, sourceName, into.source);
    pathInto(row.destinationFolder, destinationName, into.destination);
    into.rule = row.rule;
    into.size = row.hasSize ? std::optional<std::int64_t>(row.size) : std::nullopt;
    if (row.hexDigest) {
        Digest32::unpack(at, into.sha256);
    } else {
        into.sha256.assign(at, row.sha256);
    }
    // Advances by the stored length, 32 for a packed digest, not by the 64 digits just written
    // out.
    at += row.sha256;
    into.note.assign(at, row.note);
}

std::vector<PlanEntry> PlanRows::entries() const {
    std::vector<PlanEntry> all(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) load(i, all[i]);
    return all;
}

void PlanRows::keepOnly(const std::vector<std::uint32_t>& indices) {
    std::size_t kept = 0;
    // Copying forward in place needs strictly ascending indices: {1, 3} fills slots 0 and 1, and a
    // repeated index could overwrite a row not yet read. Dropped rows leave their text and folders
    // in place.
    for (const std::uint32_t i : indices) rows_[kept++] = rows_[i];
    rows_.resize(kept);
}

}  // namespace pallisto
