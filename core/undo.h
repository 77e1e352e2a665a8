// Undo: puts back what a run moved, newest move first. The move log says what moved; for the
// open run, moves made but never logged (a crash between a rename and its log line) are found
// from the plan as a resumed apply finds them, logged, and put back too. Nothing is
// overwritten, no folder is created or removed, and every entry that cannot be reversed is
// reported instead of stopping the undo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/volume_check.h"
#include "core/work_folder.h"

namespace pallisto {

// A read log ready to be undone; owns the work-folder lock until executeUndo ends or the value
// is discarded. Move-only.
struct PreparedUndo {
    std::vector<MoveLogEntry> entries;  // file order, oldest first
    std::string logURL;
    bool truncatedTail = false;
    std::optional<WorkFolderLock> lock;
    // Plan rows moved without being logged (source gone, destination matching the manifest);
    // they are logged as recovered before anything is put back.
    std::vector<PlanEntry> recovered;

    std::size_t count() const { return entries.size() + recovered.size(); }
};

// Why an entry was not reversed; `description` is the error's text for `failed` only.
struct UndoSkipKind {
    enum class Case {
        failed,
        destinationMissing,
        sourceExists,
        sourceFolderMissing,
        missingAtBothPlaces
    };

    Case kind = Case::destinationMissing;
    std::string description;

    static UndoSkipKind failed(std::string description) {
        return {Case::failed, std::move(description)};
    }
    static UndoSkipKind destinationMissing() { return {Case::destinationMissing, {}}; }
    static UndoSkipKind sourceExists() { return {Case::sourceExists, {}}; }
    static UndoSkipKind sourceFolderMissing() { return {Case::sourceFolderMissing, {}}; }
    static UndoSkipKind missingAtBothPlaces() { return {Case::missingAtBothPlaces, {}}; }

    friend bool operator==(const UndoSkipKind&, const UndoSkipKind&) = default;
};

struct UndoSkip {
    MoveLogEntry entry;
    std::string reason;  // English
    UndoSkipKind kind;
    // The item may still be away from its former place (false only for destinationMissing,
    // where the source is back).
    bool isConflict = true;

    friend bool operator==(const UndoSkip&, const UndoSkip&) = default;
};

struct UndoResult {
    std::int64_t restored = 0;
    std::int64_t recovered = 0;             // of the entries, moves found but not logged
    std::vector<UndoSkip> skipped;          // newest entry first
    std::optional<std::string> renamedLog;  // the archived log, when the undo was complete
    // Why a complete undo left its log in place (the system's text), or why the recovered moves
    // could not be logged; the items were put back all the same.
    std::optional<std::string> archiveFailure;
    std::optional<std::string> recoveryLogFailure;
};

struct PrepareUndoRequest {
    std::optional<std::string> logURL = std::nullopt;  // default: "moves.log" in the work folder
    std::optional<std::string> outDir = std::nullopt;  // default: the default work folder
    DeviceOf deviceOf = VolumeCheck::device;           // for the plan's checks
};

namespace Workflow {

// Takes the lock on the log's folder (a read-only one too, when it has its lock file) and reads
// the log; for a work folder's open log, finds the plan's moves made but not logged. Throws
// runAlreadyOpen, lockFailed, lockFileMissing, logMissing, the log reader's errors and system
// errors of resource exhaustion.
PreparedUndo prepareUndo(const PrepareUndoRequest& request);
// Logs the recovered moves, reverses all entries newest first, makes the renames durable
// (fsync of every folder renamed into or out of) and releases the lock. Never throws. A
// complete undo (at least one entry, no torn tail, no conflict) then archives the log as
// "undone".
UndoResult executeUndo(PreparedUndo&& prepared);

}  // namespace Workflow

}  // namespace pallisto
