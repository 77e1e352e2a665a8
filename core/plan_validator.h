// Plan validation: checks plan rows against the manifest, the log of an interrupted run and the
// disk, and sorts them into rows to move, rows already done and rows moved but never logged.
// Validation never changes anything on disk.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. Validation takes no lock, so it may run beside a run on the same folder, and then
// reads the disk as it is at that moment. A PlanValidator is not changed by problems() and may be
// shared by threads that only call it. The sys() table must not change while any call runs.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/manifest_index.h"
#include "core/manifest_summary.h"
#include "core/plan_rows.h"
#include "core/records.h"
#include "core/volume_check.h"

namespace pallisto {

// What is wrong with a plan or one of its rows: a case and the payload fields it uses (the
// others stay empty). Equal and hashable by case and payload.
struct PlanProblemCode {
    // Declaration order: the cases with a payload first.
    enum class Case {
        multipleSourceFolders,  // count
        manifestSkipped,        // kind
        destinationExists,      // path
        duplicateDestination,   // other, path
        nestedDestination,      // path
        notInReservedFolder,    // path
        reservedNotRealFolder,  // path
        insideSource,           // path
        parentNotFolder,        // path
        differentVolume,        // path
        volumeUnknown,          // path
        foreignOwner,           // path, other (the owner's name)
        // The destination lies on the source's file system but under another mount of it (a
        // bind mount), where every rename fails.
        bindMountedDestination,  // path
        // Another user's item in a source folder with the sticky bit: only its owner (or the
        // folder's) may move it.
        stickySourceOwner,  // other (the owner's name)
        skippedRowHasDestination,
        pathsNotAbsolute,
        notInManifest,
        logDestinationDiffers,
        sourceGoneDestinationDiffers,
        sourceMissing,
        typeChanged,
        sizeChanged,
        modifiedChanged,
        hashDiffers,
        notInSourceFolder,   // path (the row's source)
        sourceIsMountPoint,  // another file system is mounted on the item
        sourceNamedTwice,    // a second row names the same source
    };

    Case value = Case::sourceMissing;
    std::int64_t count = 0;
    std::string kind;
    std::string other;
    std::string path;

    static PlanProblemCode multipleSourceFolders(std::int64_t count);
    static PlanProblemCode manifestSkipped(std::string kind);
    static PlanProblemCode duplicateDestination(std::string other, std::string path);
    static PlanProblemCode foreignOwner(std::string path, std::string owner);
    static PlanProblemCode stickySourceOwner(std::string owner);
    // For every case whose payload is one path.
    static PlanProblemCode withPath(Case value, std::string path);
    // For every case without a payload.
    static PlanProblemCode plain(Case value);

    // The core's English text.
    std::string english() const;

    friend bool operator==(const PlanProblemCode&, const PlanProblemCode&) = default;
};

struct PlanProblem {
    std::optional<std::string> source;  // absent for a problem of the plan as a whole
    PlanProblemCode code;
    std::string label;  // item name, full source path, or empty

    std::string message() const { return code.english(); }
    friend bool operator==(const PlanProblem&, const PlanProblem&) = default;
};

// The moves of an earlier run by source path (later log entries win).
using LoggedMoves = std::unordered_map<std::string, MoveLogEntry>;

struct PlanEvaluation {
    std::vector<PlanProblem> problems;
    std::vector<PlanEntry> rows;       // still to move, in plan order
    std::vector<PlanEntry> recovered;  // moved by an earlier run without being logged
    std::int64_t alreadyDone = 0;
    std::int64_t skippedRows = 0;
};

// The log's entries as a map from source path; a later entry replaces an earlier one.
LoggedMoves loggedMoves(std::vector<MoveLogEntry> entries);

// The evaluation shared by the review flow and apply. Only the destinations of rows moved but
// not logged (when resuming) are hashed; everything else reads attributes. Never throws for
// problems of the rows; a failing deviceOf becomes volumeUnknown. Reports progress (row, rows)
// between rows and throws cancelled when the control asks.
PlanEvaluation evaluatePlan(const std::vector<PlanEntry>& rows, const ManifestIndex& manifest,
                            bool rootMode, const LoggedMoves& logged, bool resuming,
                            const DeviceOf& deviceOf,
                            const RunControl& control = RunControl::none());
// The same, taking the rows over: the rows to move and the recovered ones are moved into the
// result instead of copied; what is left of `rows` is unspecified.
PlanEvaluation evaluatePlan(std::vector<PlanEntry>&& rows, const ManifestIndex& manifest,
                            bool rootMode, const LoggedMoves& logged, bool resuming,
                            const DeviceOf& deviceOf,
                            const RunControl& control = RunControl::none());

// The evaluation of compact rows, for apply.
struct CompactPlanEvaluation {
    std::vector<PlanProblem> problems;
    PlanRows rows;                     // still to move, in plan order
    std::vector<PlanEntry> recovered;  // moved by an earlier run without being logged
    std::int64_t alreadyDone = 0;
    std::int64_t skippedRows = 0;
};

// The same for compact rows, taking the rows and the manifest over: the manifest is given back
// once the checks of each row are done, before the checks across rows make their keys, and the
// rows to move stay in the rows given.
CompactPlanEvaluation evaluatePlan(PlanRows&& rows, ManifestIndex&& manifest, bool rootMode,
                                   const LoggedMoves& logged, bool resuming,
                                   const DeviceOf& deviceOf,
                                   const RunControl& control = RunControl::none());

struct PlanValidator {
    ManifestIndex manifest;
    bool rootMode = false;

    // Reads and decodes a manifest file. Throws manifestMissing (unreadable or not UTF-8) and
    // the decoder's manifestInvalid.
    static PlanValidator load(const std::string& manifestURL);
    // From a manifest's text. Throws manifestInvalid.
    static PlanValidator fromManifestText(std::string_view text);
    // From the top-level rows of a manifest read already.
    static PlanValidator fromSummary(ManifestSummary&& summary);

    // The problems of the rows for the review screen. A log present at logURL means resuming;
    // an unreadable log counts as empty. Every finding about the rows is a problem; only a
    // failure that stops the evaluation itself (out of memory) is thrown, never an empty list.
    // Cancelling throws cancelled.
    std::vector<PlanProblem> problems(const std::vector<PlanEntry>& rows,
                                      const std::optional<std::string>& logURL,
                                      const DeviceOf& deviceOf = VolumeCheck::device,
                                      const RunControl& control = RunControl::none()) const;
};

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, PlanProblemCode::Case value);

}  // namespace pallisto

template <>
struct std::hash<pallisto::PlanProblemCode> {
    std::size_t operator()(const pallisto::PlanProblemCode& code) const noexcept;
};
