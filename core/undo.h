// Undo: puts back what a run moved, newest move first, using only the move log. Nothing is
// overwritten, no folder is created or removed, and every entry that cannot be reversed is
// reported instead of stopping the undo.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/work_folder.h"

namespace pallisto {

// A read log ready to be undone; owns the work-folder lock until executeUndo ends or the value
// is discarded. Move-only.
struct PreparedUndo {
    std::vector<MoveLogEntry> entries;  // file order, oldest first
    std::string logURL;
    bool truncatedTail = false;
    std::optional<WorkFolderLock> lock;

    std::size_t count() const { return entries.size(); }
};

// Why an entry was not reversed; `description` is the error's text for `failed` only.
struct UndoSkipKind {
    enum class Case { failed, destinationMissing, sourceExists, sourceFolderMissing };

    Case kind = Case::destinationMissing;
    std::string description;

    static UndoSkipKind failed(std::string description) {
        return {Case::failed, std::move(description)};
    }
    static UndoSkipKind destinationMissing() { return {Case::destinationMissing, {}}; }
    static UndoSkipKind sourceExists() { return {Case::sourceExists, {}}; }
    static UndoSkipKind sourceFolderMissing() { return {Case::sourceFolderMissing, {}}; }

    friend bool operator==(const UndoSkipKind&, const UndoSkipKind&) = default;
};

struct UndoSkip {
    MoveLogEntry entry;
    std::string reason;  // English
    UndoSkipKind kind;
    // The item may still be away from its former place (false only for destinationMissing).
    bool isConflict = true;

    friend bool operator==(const UndoSkip&, const UndoSkip&) = default;
};

struct UndoResult {
    std::int64_t restored = 0;
    std::vector<UndoSkip> skipped;          // newest entry first
    std::optional<std::string> renamedLog;  // the archived log, when the undo was complete
    bool cancelled = false;                 // stopped between entries; the log stays
};

struct PrepareUndoRequest {
    std::optional<std::string> logURL = std::nullopt;  // default: "moves.log" in the work folder
    std::optional<std::string> outDir = std::nullopt;  // default: the default work folder
};

namespace Workflow {

// Takes the lock on the log's folder and reads the log. Throws runAlreadyOpen, lockFailed,
// logMissing and the log reader's errors.
PreparedUndo prepareUndo(const PrepareUndoRequest& request);
// Reverses the entries newest first and releases the lock. Never throws. A complete undo
// (at least one entry, no torn tail, no conflict, not cancelled) archives the log as "undone".
// Reports progress (entry, entries) and honours cancellation between entries.
UndoResult executeUndo(PreparedUndo&& prepared, const RunControl& control = RunControl::none());

}  // namespace Workflow

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, UndoSkipKind::Case value);

}  // namespace pallisto
