// The planner: one plan row for every top-level item of a manifest.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/compact_store.h"
#include "core/manifest_summary.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/records.h"

namespace pallisto {

// Searched case-insensitively in a name's base: names ending in " copy", " copy 2", " (3)".
inline constexpr std::string_view copyNamePattern = "( copy( [0-9]+)?| \\([0-9]+\\))$";

// The top-level rows of a manifest while a plan is made of them: of each, the manifest path,
// size, digest and note the plan row takes, beside the little else of the manifest row the plan
// needs. Filled a row at a time as the manifest is read, so that the manifest's rows are never
// held beside the plan's; the texts are kept one after another in large blocks rather than as
// strings of their own, so that a folder of a million items stays small.
class PlanSeeds {
  public:
    // `keepTimes`: the age filter will ask for the rows' modified times.
    PlanSeeds(std::string_view sourceRoot, bool keepTimes);

    void add(ManifestEntry&& entry);
    void clear();
    std::size_t size() const { return seeds_.size(); }
    // The manifest path of the row numbered `i`, in the order the rows were added (as the source
    // joins it to the root: without leading separators).
    std::string_view path(std::size_t i) const { return {seeds_[i].text, seeds_[i].pathSize}; }
    EntryKind kind(std::size_t i) const { return facts_[i].kind(); }

  private:
    friend struct Planner;
    // Three bytes a row.
    struct Facts {
        std::uint8_t kindNumber;
        bool listedSkipped;      // the inventory already left it (ManifestEntry::isSkipped)
        bool credentialContent;  // ManifestEntry::hasCredentialContent
        EntryKind kind() const { return static_cast<EntryKind>(kindNumber); }
    };
    // A row's path, digest and note, one after another in `text_`.
    struct Seed {
        const char* text;
        std::uint32_t pathSize;
        std::uint32_t digestSize;
        std::uint32_t noteSize;
    };
    std::string_view digest(std::size_t i) const {
        const Seed& s = seeds_[i];
        return {s.text + s.pathSize, s.digestSize};
    }
    std::string_view note(std::size_t i) const {
        const Seed& s = seeds_[i];
        return {s.text + s.pathSize + s.digestSize, s.noteSize};
    }
    std::string sourceRoot_;
    bool keepTimes_;
    TextArena text_;
    std::vector<Seed> seeds_;
    std::vector<Facts> facts_;
    std::vector<std::optional<std::int64_t>> sizes_;
    std::vector<std::optional<TimePoint>> times_;  // only with keepTimes
};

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
    // The same, taking the rows' strings from a manifest no longer needed instead of copying;
    // its top-level rows are released.
    std::vector<PlanEntry> build(ManifestSummary&& manifest) const;
    // The same for the whole list of a manifest's entries.
    std::vector<PlanEntry> build(const std::vector<ManifestEntry>& manifest) const;
    // The same from rows gathered for this planner's source root, with the totals of the
    // manifest's folders.
    std::vector<PlanEntry> build(PlanSeeds&& seeds, const FolderTotalsByName& folders) const;
    // The same, handing each row to `take` in order as soon as it is made, so that the rows are
    // never all held.
    void build(PlanSeeds&& seeds, const FolderTotalsByName& folders,
               const std::function<void(PlanEntry&&)>& take) const;

  private:
    struct Grouping;
    // The skip note of the options and of the inventory's findings, for an entry the inventory
    // did not leave; `time` is read only by the age filter.
    std::optional<std::string> filterNote(std::string_view path,
                                          const std::optional<TimePoint>& time) const;
};

// The name numbered to avoid a clash: folders keep their whole name ("photos.v2 (2)"), files
// keep their extension ("report (2).pdf"). A result longer than maxNameBytes is shortened
// before the number, at a character boundary.
std::string renamedForClash(std::string_view name, std::int64_t n, bool isFolder);

}  // namespace pallisto
