#include "core/undo.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string_view>
#include <unordered_set>

#include "core/error.h"
#include "core/hash_pool.h"
#include "core/move_log.h"
#include "core/moves.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_validator.h"
#include "core/sys.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

// The plan's rows that a resumed apply would find moved but not logged: the source is gone and
// the destination is the manifest's item. Nothing when the plan or the manifest cannot be read,
// since the log alone still tells what to put back. A row the log names is one apply finds done
// (or at odds with the log) and a skipped row moves nothing, so only the other rows are
// evaluated, and none at all (no manifest read) when the log names every moving row, as it
// does after a run that ended normally.
std::vector<PlanEntry> unloggedMoves(const std::string& folder, const PackedMoveLogEntries& entries,
                                     const DeviceOf& deviceOf) {
    // The logged sources by a hash of their text, each hit compared with the text itself.
    std::vector<std::pair<std::size_t, std::size_t>> logged;  // hash, entry
    logged.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        logged.emplace_back(std::hash<std::string_view>{}(entries.source(i)), i);
    std::sort(logged.begin(), logged.end());
    const auto unlogged = [&](PlanRule rule, std::string_view source) {
        if (rule == PlanRule::skipped) return false;
        const std::size_t hash = std::hash<std::string_view>{}(source);
        for (auto it =
                 std::lower_bound(logged.begin(), logged.end(), std::pair(hash, std::size_t{0}));
             it != logged.end() && it->first == hash; ++it)
            if (entries.source(it->second) == source) return false;
        return true;
    };
    const std::string planPath = WorkFolder{folder}.plan();
    bool any = false;
    // Read a piece at a time; false exactly where the whole text could not be read or decoded.
    if (!PlanFile::scanFile(planPath, [&](const PlanFile::RowView& row) {
            any = any || unlogged(row.rule, row.source);
        }))
        return {};
    if (!any) return {};
    std::vector<PlanEntry> rows;
    try {
        const auto planText = readUtf8File(planPath);
        if (!planText) return {};
        rows = PlanFile::decode(*planText);
    } catch (const PallistoError&) {
        return {};
    }
    std::erase_if(rows, [&](const PlanEntry& row) { return !unlogged(row.rule, row.source); });
    logged = {};
    try {
        const PlanValidator validator = PlanValidator::load(WorkFolder{folder}.manifest());
        return evaluatePlan(std::move(rows), validator.manifest, validator.rootMode, LoggedMoves{},
                            true, deviceOf)
            .recovered;
    } catch (const PallistoError&) {
        return {};
    }
}

// The digests of the entries' destinations, hashed on the pool ahead of the moves and taken
// back in the order of the moves. Only entries that carry a digest are hashed.
class DestinationDigests {
  public:
    // Over `entries` newest first: the i-th is entries[entries.size() - 1 - i].
    DestinationDigests(const PackedMoveLogEntries& entries, const RunControl& control)
        : entries_(entries) {
        bool any = false;
        for (std::size_t i = 0; i < entries.size() && !any; ++i) any = !entries.sha256(i).empty();
        if (!any) return;
        HashPool::Options options;
        options.workers = HashPool::fittingWorkers(0);
        options.stopRequested = [&control] { return control.cancelled(); };
        options.bytesRead = control.bytesRead;
        pool_.emplace(std::move(options));
    }

    // The result for the i-th entry of the order, for an entry that carries a digest; to be
    // asked for every entry in turn. Throws cancelled when a stop came while it waited.
    std::optional<HashResult> take(std::size_t i) {
        if (!pool_ || entries_.sha256(at(i)).empty()) return std::nullopt;
        for (; next_ < entries_.size() && !pool_->full(); ++next_) {
            if (entries_.sha256(at(next_)).empty()) continue;
            pool_->submit(HashJob{.name = std::string(entries_.destination(at(next_))),
                                  .tag = next_,
                                  .regularOnly = true});
        }
        HashResult result = pool_->take();
        if (pool_->cancelled()) throw PallistoError::cancelled();
        return result;
    }

  private:
    std::size_t at(std::size_t i) const { return entries_.size() - 1 - i; }

    const PackedMoveLogEntries& entries_;
    std::optional<HashPool> pool_;
    std::size_t next_ = 0;
};

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && sameStamp(a, b);
}

// Whether the item at the destination (`st`, looked at just now) is what the log recorded: a
// folder for an entry without a digest; otherwise a file of the logged size whose digest, taken
// from this very file, is the logged one.
bool asLogged(const MoveLogEntry& entry, const struct stat& st,
              const std::optional<HashResult>& digest) {
    if (entry.sha256.empty()) return S_ISDIR(st.st_mode);
    if (!S_ISREG(st.st_mode)) return false;
    if (entry.size && *entry.size != static_cast<std::int64_t>(st.st_size)) return false;
    return digest && digest->outcome == HashResult::Outcome::hashed &&
           digest->sha256 == entry.sha256 && sameFile(digest->st, st);
}

bool isAbsence(int error) {
    return error == ENOENT || error == ENOTDIR;
}

// The folder at `folder`, opened as apply opens it; nothing when it is not there.
std::optional<UniqueFd> openIfThere(const std::string& folder, const std::string& root) {
    try {
        return openFolder(folder, FolderWalk{root, false});
    } catch (const SystemError& error) {
        if (isAbsence(error.code().value())) return std::nullopt;
        throw;
    }
}

std::optional<UndoSkip> undoOne(const MoveLogEntry& entry,
                                const std::optional<HashResult>& digest) {
    const std::string destinationName(lastComponent(entry.destination));
    const std::string sourceName(lastComponent(entry.source));
    std::optional<struct stat> at;
    const auto from =
        openIfThere(parentPath(entry.destination), destinationRootOf(entry.destination));
    if (from) {
        struct stat st {};
        if (sys().fstatat(from->get(), destinationName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            at = st;
        else if (!isAbsence(errno))
            throwSystemError(errno, "fstatat", entry.destination);
    }
    if (!at) {
        if (itemExists(entry.source))
            return UndoSkip{entry, "destination missing (already restored?)",
                            UndoSkipKind::destinationMissing(), false};
        // Moved away, deleted, or on a volume that is not mounted: the log stays for a retry.
        return UndoSkip{entry, "missing at both places", UndoSkipKind::missingAtBothPlaces(), true};
    }
    if (itemExists(entry.source))
        return UndoSkip{entry, "source exists again", UndoSkipKind::sourceExists(), true};
    const std::string sourceFolder = parentPath(entry.source);
    const auto to = openIfThere(sourceFolder, sourceFolder);
    if (!to)
        return UndoSkip{entry, "source folder missing", UndoSkipKind::sourceFolderMissing(), true};
    if (!asLogged(entry, *at, digest))
        return UndoSkip{entry, "not the item the log recorded (kind, size or sha256 differs)",
                        UndoSkipKind::notAsLogged(), true};
    try {
        renameExclusiveAt(from->get(), destinationName, to->get(), sourceName, entry.destination,
                          entry.source);
        return std::nullopt;
    } catch (const PallistoError& error) {
        return UndoSkip{entry, error.errorDescription(),
                        UndoSkipKind::failed(error.errorDescription()), true};
    }
}

// Removes the folders the run made, newest first, each only while it is empty and still a
// folder of the running user; the others are reported. A removed folder leaves `touched`, its
// parent joins it.
void removeMadeFolders(const std::vector<std::string>& folders, UndoResult& result,
                       std::set<std::string>& touched) {
    std::set<std::string> seen;
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        const std::string& folder = *it;
        if (!seen.insert(folder).second) continue;
        const std::string parent = parentPath(folder);
        const std::string name(lastComponent(folder));
        try {
            const auto holder = openIfThere(parent, parent);
            struct stat st {};
            if (!holder ||
                sys().fstatat(holder->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone already
            // Something else in its place now is not the folder the run made.
            if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
            if (sys().unlinkat(holder->get(), name.c_str(), AT_REMOVEDIR) == 0) {
                touched.erase(folder);
                touched.insert(parent);
                continue;
            }
            if (errno != ENOENT) result.foldersLeft.push_back({folder, errorText(errno)});
        } catch (const SystemError& error) {
            result.foldersLeft.push_back({folder, error.reason()});
        } catch (const PallistoError& error) {
            result.foldersLeft.push_back({folder, error.errorDescription()});
        }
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

UndoSummary PreparedUndo::summary() const {
    return UndoSummary{static_cast<std::int64_t>(count()),
                       static_cast<std::int64_t>(recovered_.size()), truncatedTail_};
}

std::vector<std::string> summaryLines(const UndoSummary& summary) {
    std::vector<std::string> lines;
    lines.push_back("Undo: " + std::to_string(summary.moves) + " moves");
    if (summary.unlogged == 1) {
        lines.push_back("  1 of them was made but not logged; it is logged first");
    } else if (summary.unlogged > 1) {
        lines.push_back("  " + std::to_string(summary.unlogged) +
                        " of them were made but not logged; they are logged first");
    }
    if (summary.moves == 0) {
        // The run stopped before its first move: there is nothing to put back.
        lines.push_back("  the log holds no moves; fix the cause and run apply --resume");
    }
    if (summary.truncatedTail) {
        // The torn line is that of a move made but not logged: logging it cuts the line off,
        // and the log is archived as usual. Without such a move the log stays for a look.
        lines.push_back(summary.unlogged > 0
                            ? "  the log ends in an incomplete line; it is cut off when the "
                              "moves made but not logged are logged"
                            : "  the log ends in an incomplete line; it stays in place after undo");
    }
    return lines;
}

PreparedUndo Workflow::prepareUndo(const PrepareUndoRequest& request) {
    const WorkFolder folder = WorkFolder::at(request.outDir);
    const std::string log = request.logURL ? standardizedPath(*request.logURL) : folder.log();
    // The lock file is made only beside a log that is there, that reads as a log and that no
    // one else could have written.
    if (!itemExists(log)) throw PallistoError::logMissing(log);
    checkKeptPrivate(log);
    checkKeptPrivate(parentPath(log));
    // Read as a log, and the work folder's place checked against its moves, before the lock
    // file is made; then read again under the lock, where the entries are kept compactly.
    WorkFolderPlaceMoves placeMoves;
    MoveLog::scanFile(
        log, [&](const MoveLog::EntryView& e) { placeMoves.add(e.source, e.destination); }, {},
        [&] { placeMoves = {}; });
    checkWorkFolderPlaceForMoves(folder.path, placeMoves.moves());
    auto lock = WorkFolderLock::acquire(parentPath(log));
    PreparedUndo prepared;
    prepared.truncatedTail_ = MoveLog::scanFile(
        log, [&](const MoveLog::EntryView& e) { prepared.entries_.add(e); },
        [&](std::string_view made) { prepared.createdFolders_.emplace_back(made); },
        [&] {
            prepared.entries_.clear();
            prepared.createdFolders_.clear();
        });
    prepared.logURL_ = log;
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
    PackedMoveLogEntries entries = std::move(owned.entries_);
    for (const auto& entry : logRecovered(owned, result)) entries.add(entry);
    result.recovered = static_cast<std::int64_t>(owned.recovered_.size());
    // Appending cut off a torn last line: it was the line of a move now logged as recovered.
    if (result.recovered > 0 && !result.recoveryLogFailure) owned.truncatedTail_ = false;

    std::set<std::string> touched;  // folders renamed into or out of
    const auto total = static_cast<std::int64_t>(entries.size());
    std::size_t count = entries.size();  // taken newest first
    std::optional<DestinationDigests> digests;
    try {
        digests.emplace(entries, control);
    } catch (const std::exception& error) {
        // No hashing threads: every file is then a conflict, and says why.
        for (std::size_t i = entries.size(); i-- > 0;)
            result.skipped.push_back(
                UndoSkip{entries[i], error.what(), UndoSkipKind::failed(error.what()), true});
        count = 0;
    }
    for (std::size_t done = 0; done < count; ++done) {
        const MoveLogEntry entry = entries[entries.size() - 1 - done];
        if (control.cancelled()) {
            result.cancelled = true;
            break;
        }
        control.report(static_cast<std::int64_t>(done), total);
        try {
            std::optional<HashResult> digest;
            try {
                digest = digests->take(done);
            } catch (const PallistoError& error) {
                if (error.errorCase() != PallistoError::Case::cancelled) throw;
                result.cancelled = true;
                break;
            }
            if (auto skip = undoOne(entry, digest)) {
                result.skipped.push_back(std::move(*skip));
            } else {
                ++result.restored;
                touched.insert(parentPath(entry.source));
                touched.insert(parentPath(entry.destination));
            }
        } catch (const std::exception& error) {
            result.skipped.push_back(
                UndoSkip{entry, error.what(), UndoSkipKind::failed(error.what()), true});
        }
    }
    bool conflict = false;
    for (const auto& skip : result.skipped) conflict = conflict || skip.isConflict;
    // Only once every item is back: while some are away, their folders stay for the next undo.
    if (!result.cancelled && !conflict) removeMadeFolders(owned.createdFolders_, result, touched);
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
