#include "core/undo.h"

#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"

namespace pallisto {

PreparedUndo Workflow::prepareUndo(const PrepareUndoRequest& request) {
    const std::string folder = workFolder(request.outDir);
    const std::string log =
        request.logURL ? standardizedPath(*request.logURL) : joinPath(folder, logName);
    // The lock file is made only beside a log that is there.
    if (!itemExists(log)) throw PallistoError::logMissing(log);
    checkWorkFolderPlaceForLog(folder, log);
    auto lock = WorkFolderLock::acquire(parentPath(log));
    MoveLogContents contents = MoveLog::read(log);
    return PreparedUndo{std::move(contents.entries), log, contents.truncatedTail, std::move(lock)};
}

namespace {

std::optional<UndoSkip> undoOne(const MoveLogEntry& entry) {
    if (!itemExists(entry.destination))
        return UndoSkip{entry, "destination missing (already restored?)",
                        UndoSkipKind::destinationMissing(), false};
    if (itemExists(entry.source))
        return UndoSkip{entry, "source exists again", UndoSkipKind::sourceExists(), true};
    if (!isDirectory(parentPath(entry.source)))
        return UndoSkip{entry, "source folder missing", UndoSkipKind::sourceFolderMissing(), true};
    try {
        renameExclusive(entry.destination, entry.source);
        return std::nullopt;
    } catch (const PallistoError& error) {
        return UndoSkip{entry, error.errorDescription(),
                        UndoSkipKind::failed(error.errorDescription()), true};
    }
}

}  // namespace

UndoResult Workflow::executeUndo(PreparedUndo&& prepared) {
    PreparedUndo owned = std::move(prepared);  // the lock ends with this call
    UndoResult result;
    for (auto it = owned.entries.rbegin(); it != owned.entries.rend(); ++it) {
        try {
            if (auto skip = undoOne(*it))
                result.skipped.push_back(std::move(*skip));
            else
                ++result.restored;
        } catch (const std::exception& error) {
            result.skipped.push_back(
                UndoSkip{*it, error.what(), UndoSkipKind::failed(error.what()), true});
        }
    }
    bool conflict = false;
    for (const auto& skip : result.skipped) conflict = conflict || skip.isConflict;
    if (!owned.entries.empty() && !owned.truncatedTail && !conflict)
        result.renamedLog = archiveMoveLog(owned.logURL, "undone");
    if (owned.lock) owned.lock->release();
    return result;
}

}  // namespace pallisto
