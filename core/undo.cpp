#include "core/undo.h"

#include <set>

#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_validator.h"
#include "core/sys.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

// The plan's rows that a resumed apply would find moved but not logged: the source is gone and
// the destination is the manifest's item. Nothing when the plan or the manifest cannot be read,
// since the log alone still tells what to put back.
std::vector<PlanEntry> unloggedMoves(const std::string& folder,
                                     const std::vector<MoveLogEntry>& entries,
                                     const DeviceOf& deviceOf) {
    const auto planText = readUtf8File(WorkFolder{folder}.plan());
    if (!planText) return {};
    try {
        const std::vector<PlanEntry> rows = PlanFile::decode(*planText);
        const PlanValidator validator = PlanValidator::load(WorkFolder{folder}.manifest());
        return evaluatePlan(rows, validator.manifest, validator.rootMode, loggedMoves(entries),
                            true, deviceOf)
            .recovered;
    } catch (const PallistoError&) {
        return {};
    }
}

std::optional<UndoSkip> undoOne(const MoveLogEntry& entry) {
    if (!itemExists(entry.destination)) {
        if (itemExists(entry.source))
            return UndoSkip{entry, "destination missing (already restored?)",
                            UndoSkipKind::destinationMissing(), false};
        // Moved away, deleted, or on a volume that is not mounted: the log stays for a retry.
        return UndoSkip{entry, "missing at both places", UndoSkipKind::missingAtBothPlaces(), true};
    }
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

// Appends the recovered moves to the log, so that it names every move of the run before any is
// reversed. Returns their entries (also when logging failed: they are put back all the same).
std::vector<MoveLogEntry> logRecovered(const PreparedUndo& prepared, UndoResult& result) {
    std::vector<MoveLogEntry> entries;
    entries.reserve(prepared.recovered().size());
    for (const auto& row : prepared.recovered()) entries.push_back(logEntryFor(row));
    if (entries.empty()) return entries;
    try {
        MoveLogWriter writer(prepared.logURL(), true);
        for (const auto& entry : entries) writer.append(entry);
    } catch (const std::exception& error) {
        result.recoveryLogFailure = error.what();
    }
    return entries;
}

// fsync of every folder an item was renamed into or out of; the first failure's text.
std::optional<std::string> syncFolders(const std::set<std::string>& folders) {
    for (const auto& folder : folders) {
        if (const int error = syncDirectory(folder); error != 0)
            return systemError(error, "fsync", folder).what();
    }
    return std::nullopt;
}

}  // namespace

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
    // Only the open run can have moves that its log does not name yet.
    if (lastComponent(log) == logName) {
        const DeviceOf deviceOf =
            request.deviceOf ? request.deviceOf : DeviceOf(VolumeCheck::device);
        prepared.recovered_ = unloggedMoves(parentPath(log), prepared.entries_, deviceOf);
    }
    return prepared;
}

UndoResult Workflow::executeUndo(PreparedUndo&& prepared, const RunControl& control) {
    PreparedUndo owned = std::move(prepared);  // the lock ends with this call
    UndoResult result;
    std::vector<MoveLogEntry> entries = std::move(owned.entries_);
    for (auto& entry : logRecovered(owned, result)) entries.push_back(std::move(entry));
    result.recovered = static_cast<std::int64_t>(owned.recovered_.size());
    // Appending cut off a torn last line: it was the line of a move now logged as recovered.
    if (result.recovered > 0 && !result.recoveryLogFailure) owned.truncatedTail_ = false;

    std::set<std::string> touched;  // folders renamed into or out of
    const auto total = static_cast<std::int64_t>(entries.size());
    std::int64_t done = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++done) {
        if (control.cancelled()) {
            result.cancelled = true;
            break;
        }
        control.report(done, total);
        try {
            if (auto skip = undoOne(*it)) {
                result.skipped.push_back(std::move(*skip));
            } else {
                ++result.restored;
                touched.insert(parentPath(it->source));
                touched.insert(parentPath(it->destination));
            }
        } catch (const std::exception& error) {
            result.skipped.push_back(
                UndoSkip{*it, error.what(), UndoSkipKind::failed(error.what()), true});
        }
    }
    bool conflict = false;
    for (const auto& skip : result.skipped) conflict = conflict || skip.isConflict;
    if (!result.cancelled) control.report(total, total);
    if (!entries.empty() && !owned.truncatedTail_ && !conflict && !result.cancelled) {
        // An archived log says the run is undone: the renames must reach the disk first, or a
        // power loss could bring the items back to their destinations with no open log.
        result.archiveFailure = syncFolders(touched);
        if (!result.archiveFailure) {
            const LogArchiving archiving = tryArchiveMoveLog(owned.logURL_, "undone");
            result.renamedLog = archiving.archived;
            if (!archiving.archived) result.archiveFailure = errorText(archiving.error);
        }
    }
    if (owned.lock_) owned.lock_->release();
    return result;
}

}  // namespace pallisto
