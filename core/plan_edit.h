// Editing a plan during review: folder choices, subfolder names, new destinations, keeping a
// row in place, and saving the rows back to plan.csv.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. save and update take the work-folder lock; a second lock on a folder already
// locked, in this process or another, is refused with runAlreadyOpen. The other calls take no lock.
// The sys() table must not change while any call runs.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes.h"
#include "core/records.h"

namespace pallisto {

// Why a typed subfolder name is refused, in the order the rules are tested.
enum class SubfolderProblem {
    empty,
    invalid,
    badCharacters,
    startsWithDot,
    edgeSpace,
    controlCharacters,
    tooLong,
    reserved
};

// The English sentence of a problem.
std::string_view english(SubfolderProblem problem);

// What a reader saw of plan.csv: its size, modification time and content digest. A front end
// that shows the plan keeps it, so that an edit made meanwhile by another program (the tool, an
// editor) is found before anything is saved over it or applied.
struct PlanIdentity {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::string sha256;
    friend bool operator==(const PlanIdentity&, const PlanIdentity&) = default;
};

namespace PlanEdit {

inline constexpr std::string_view keptInPlaceNote = PlanNote::keptInPlace;

// The folders a row may be sent to: only "_secrets" for a credential-like row, else the seven
// category folders in category order followed by "_duplicates".
std::vector<std::string> folderChoices(const PlanEntry& row);

// The first rule a subfolder name breaks, or nothing when it is acceptable.
std::optional<SubfolderProblem> subfolderProblem(std::string_view name);

// The row's new destination: root/folder[/subfolder]/name, keeping the row's current
// destination name (a name numbered against a clash stays numbered). An empty subfolder means
// none. Throws validationFailed with one line when the folder or the subfolder is refused.
std::string destination(const PlanEntry& row, const std::string& destinationRoot,
                        const std::string& folder, const std::optional<std::string>& subfolder);

// The row changed to stay where it is: a skipped row with an empty destination.
PlanEntry keepInPlace(const PlanEntry& row);

// Writes the rows to plan.csv in the work folder, replacing it, under the work folder's lock.
// Throws runAlreadyOpen or lockFailed, or the file system's write errors.
void save(const std::vector<PlanEntry>& rows, const std::string& outDir);

// The identity of `text`, just read from the plan at `location` (whose time is taken now).
PlanIdentity identityOf(const std::string& location, std::string_view text);

// Whether the plan at `location` still has `expected`: size and time first, then the digest
// of its content when they agree. False when it cannot be read.
bool hasIdentity(const std::string& location, const PlanIdentity& expected);

// Writes the rows to plan.csv as save does, but only when the plan still has `expected`,
// checked under the lock; returns the new plan's identity, or nothing (writing nothing) when
// the plan has changed. Throws as save does.
std::optional<PlanIdentity> saveIfUnchanged(const std::vector<PlanEntry>& rows,
                                            const std::string& outDir,
                                            const PlanIdentity& expected);

// One edit of the work folder's plan as a whole, under the work folder's lock from reading to
// writing, so that edits made at the same time cannot undo each other: reads plan.csv, hands
// its rows to `edit` and writes the rows it returns in their place. When `edit` throws, the
// plan is left as it was. Refused with openRunBlocksReplace while a run is open; throws
// planMissing, planInvalid, the lock's errors and the file system's write errors. Returns the
// rows written.
using PlanRowsEdit = std::function<std::vector<PlanEntry>(std::vector<PlanEntry>)>;
std::vector<PlanEntry> update(const std::string& outDir, const PlanRowsEdit& edit);

// The destination root the rows were planned under: in root mode the source folder; otherwise
// the folder holding the category folder of the first row whose destination lies in one
// (directly or in a subfolder of it). Nothing when no row tells.
std::optional<std::string> destinationRoot(const std::vector<PlanEntry>& rows, RunMode mode);

// What the planner suggests for the manifest again, for putting rows back: the source folder
// is the rows' one, the filters are read back from the rows' notes (excluded names, the age
// limit and the items still being written), and ages are measured at `now`.
std::vector<PlanEntry> suggestedRows(const std::vector<ManifestEntry>& manifest,
                                     const std::vector<PlanEntry>& rows,
                                     const std::string& destinationRoot, TimePoint now);

}  // namespace PlanEdit

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, SubfolderProblem value);

}  // namespace pallisto
