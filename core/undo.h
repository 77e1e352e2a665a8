// Undo: puts back what a run moved, newest move first. The move log says what moved; for the
// open run, moves made but never logged (a crash between a rename and its log line) are found
// from the plan as a resumed apply finds them, logged, and put back too. An entry is reversed
// only when its destination holds what the log recorded (the kind; for a file the size and the
// digest), each folder opened as apply opens them (moves.h). Nothing is overwritten, no folder
// is created, and every entry that cannot be reversed is reported instead of stopping the undo.
// The folders the run made are removed once they are empty again; folders that were there
// before are never touched.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. The preparation takes the work-folder lock; a second lock on a folder already
// locked, in this process or another, is refused with runAlreadyOpen. A PreparedUndo may be moved
// to another thread and executed there; one thread at a time may use it. RunControl is called only
// on the thread running the call. The sys() table must not change while any call runs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/move_log.h"
#include "core/records.h"
#include "core/volume_check.h"
#include "core/work_folder.h"

namespace pallisto {

class PreparedUndo;
struct PrepareUndoRequest;
struct UndoResult;

// Declared ahead so the prepared value can name them as its only writers; described below.
namespace Workflow {
PreparedUndo prepareUndo(const PrepareUndoRequest& request);
UndoResult executeUndo(PreparedUndo&& prepared, const RunControl& control);
}  // namespace Workflow

// What an undo's confirmation says, as plain values.
struct UndoSummary {
    std::int64_t moves = 0;     // to put back, the unlogged ones included
    std::int64_t unlogged = 0;  // made but not logged: logged first
    bool truncatedTail = false;
    friend bool operator==(const UndoSummary&, const UndoSummary&) = default;
};

// The confirmation's lines in English, one function of every field.
std::vector<std::string> summaryLines(const UndoSummary& summary);

// A read log ready to be undone; owns the work-folder lock until executeUndo ends or the value
// is discarded. Move-only; only the core fills it.
class PreparedUndo {
  public:
    PreparedUndo() = default;

    // Oldest first; unpacked from the compact form the value keeps them in on each call.
    std::vector<MoveLogEntry> entries() const { return entries_.unpacked(); }
    const std::string& logURL() const { return logURL_; }
    bool truncatedTail() const { return truncatedTail_; }
    bool holdsLock() const { return lock_.has_value(); }
    // Plan rows moved without being logged (source gone, destination matching the manifest);
    // they are logged as recovered before anything is put back.
    const std::vector<PlanEntry>& recovered() const { return recovered_; }
    std::size_t count() const { return entries_.size() + recovered_.size(); }
    UndoSummary summary() const;

  private:
    friend PreparedUndo Workflow::prepareUndo(const PrepareUndoRequest& request);
    friend UndoResult Workflow::executeUndo(PreparedUndo&& prepared, const RunControl& control);

    PackedMoveLogEntries entries_;
    std::string logURL_;
    bool truncatedTail_ = false;
    std::optional<WorkFolderLock> lock_;
    std::vector<PlanEntry> recovered_;
    std::vector<std::string> createdFolders_;
};

// Why an entry was not reversed; `description` is the error's text for `failed` only.
struct UndoSkipKind {
    enum class Case {
        failed,
        destinationMissing,
        sourceExists,
        sourceFolderMissing,
        missingAtBothPlaces,
        // The destination holds another kind of item, or a file of another size or digest.
        notAsLogged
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
    static UndoSkipKind notAsLogged() { return {Case::notAsLogged, {}}; }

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

// A folder the run made that undo could not remove, and why (the system's text: not empty,
// usually).
struct FolderLeft {
    std::string path;
    std::string reason;
    friend bool operator==(const FolderLeft&, const FolderLeft&) = default;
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
    bool cancelled = false;  // stopped between entries; the log stays
    // The folders the run made that are still there, newest first (none after a cancelled
    // undo, which removes none).
    std::vector<FolderLeft> foldersLeft;
};

struct PrepareUndoRequest {
    std::optional<std::string> logURL = std::nullopt;  // default: "moves.log" in the work folder
    std::optional<std::string> outDir = std::nullopt;  // default: the default work folder
    DeviceOf deviceOf = VolumeCheck::device;           // for the plan's checks
};

namespace Workflow {

// Refuses a log, or a folder holding it, that another user owns or others may write
// (foreignWorkFolder, sharedWorkFolder) and a file that does not read as a log, all before the
// lock file is made; then takes the lock on the log's folder (a read-only one too, when it has
// its lock file) and reads the log; for a work folder's open log, finds the plan's moves made
// but not logged. Throws those, runAlreadyOpen, lockFailed, lockFileMissing, logMissing, the
// log reader's errors and system errors of resource exhaustion.
PreparedUndo prepareUndo(const PrepareUndoRequest& request);
// Logs the recovered moves, reverses all entries newest first (the digests of the files are
// taken on the hashing pool ahead of the moves, adding to control.bytesRead), removes the
// folders the run made that are empty now, makes the renames durable (fsync of every folder
// renamed into or out of) and releases the lock. Never throws. A complete undo (at least one
// entry, no torn tail, no conflict, not cancelled) then archives the log as "undone". Reports
// progress (entry, entries) and honours cancellation between entries and while it waits for a
// digest.
UndoResult executeUndo(PreparedUndo&& prepared, const RunControl& control = RunControl::none());

}  // namespace Workflow

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, UndoSkipKind::Case value);

}  // namespace pallisto
