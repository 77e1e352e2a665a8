#include "core/undo.h"

#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"

namespace pallisto {

PreparedUndo Workflow::prepareUndo(const PrepareUndoRequest& request) {
    const WorkFolder folder = WorkFolder::at(request.outDir);
    const std::string log = request.logURL ? standardizedPath(*request.logURL) : folder.log();
    // The lock file is made only beside a log that is there.
    if (!itemExists(log)) throw PallistoError::logMissing(log);
    checkWorkFolderPlaceForLog(folder.path, log);
    auto lock = WorkFolderLock::acquire(parentPath(log));
    MoveLogContents contents = MoveLog::read(log);
    PreparedUndo prepared;
    prepared.entries_ = std::move(contents.entries);
    prepared.logURL_ = log;
    prepared.truncatedTail_ = contents.truncatedTail;
    prepared.lock_ = std::move(lock);
    return prepared;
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

UndoResult Workflow::executeUndo(PreparedUndo&& prepared, const RunControl& control) {
    PreparedUndo owned = std::move(prepared);  // the lock ends with this call
    UndoResult result;
    const auto total = static_cast<std::int64_t>(owned.entries_.size());
    std::int64_t done = 0;
    for (auto it = owned.entries_.rbegin(); it != owned.entries_.rend(); ++it, ++done) {
        if (control.cancelled()) {
            result.cancelled = true;
            break;
        }
        control.report(done, total);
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
    if (!result.cancelled) control.report(total, total);
    if (!owned.entries_.empty() && !owned.truncatedTail_ && !conflict && !result.cancelled)
        result.renamedLog = archiveMoveLog(owned.logURL_, "undone");
    if (owned.lock_) owned.lock_->release();
    return result;
}

}  // namespace pallisto
