// The planner: one plan row for every top-level item of a manifest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/manifest_summary.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/records.h"

namespace pallisto {

// Searched case-insensitively in a name's base: names ending in " copy", " copy 2", " (3)".
inline constexpr std::string_view copyNamePattern = "( copy( [0-9]+)?| \\([0-9]+\\))$";

using ExistsFunction = std::function<bool(const std::string& location)>;
using ExistingHashFunction = std::function<std::optional<std::string>(const std::string& location)>;

// Turns a manifest into a plan. It reads nothing of the source; about the destination it asks
// only `exists` and `existingHash`. Empty functions stand for the defaults below.
struct Planner {
    std::string sourceRoot{};
    std::string destRoot{};
    ExistsFunction exists{};
    ExistingHashFunction existingHash{};
    PlanFilters filters{};
    // Top-level names still being written (StillWriting), left for a later scan.
    std::set<std::string> stillBeingWritten{};

    // itemExists: an entry exists, a dangling symbolic link too.
    static bool defaultExists(const std::string& location);
    // The digest of the regular file at the location (not following a final symbolic link);
    // nothing for any other type or when anything fails.
    static std::optional<std::string> defaultExistingHash(const std::string& location);

    // Why an entry stays where it is, or nothing when it is planned.
    std::optional<std::string> skipNote(const ManifestEntry& entry) const;

    // Exactly one row per top-level entry, in text order of the paths. Never fails.
    std::vector<PlanEntry> build(const ManifestSummary& manifest) const;
    // The same, taking the rows' digests from a manifest no longer needed instead of copying.
    std::vector<PlanEntry> build(ManifestSummary&& manifest) const;
    // The same for the whole list of a manifest's entries.
    std::vector<PlanEntry> build(const std::vector<ManifestEntry>& manifest) const;

  private:
    // `ownsEntries`: the entries may give up their digests.
    std::vector<PlanEntry> build(const std::vector<const ManifestEntry*>& topLevel,
                                 const FolderTotalsByName& folders, bool ownsEntries) const;
};

// The name numbered to avoid a clash: folders keep their whole name ("photos.v2 (2)"), files
// keep their extension ("report (2).pdf"). A result longer than maxNameBytes is shortened
// before the number, at a character boundary.
std::string renamedForClash(std::string_view name, std::int64_t n, bool isFolder);

}  // namespace pallisto
