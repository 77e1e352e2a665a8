/*
 * Judges what earlier runs left in a work folder by reading its manifest, plan and move log
 * against each other. Inspecting a session goes through them in that order and stops at the first
 * thing that does not fit the request, so the result names one reason or one stage of progress.
 * The open-run query reads the same three files but reports as much as it can. Finished runs are
 * found from the names of archived logs, and their destination roots are worked out from the
 * logged paths alone.
 */
#include "core/session.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>

#include "core/error.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/text_index.h"
#include "core/timestamp.h"
#include "core/work_folder.h"

namespace pallisto {

// No default case, so that a compiler can warn when a reason is added without a sentence; a value
// outside the enum gives an empty text.
std::string_view english(UnrelatedReason reason) {
    switch (reason) {
        case UnrelatedReason::manifestUnreadable:
            return "The previous run's manifest is missing or unreadable.";
        case UnrelatedReason::previousWasInPlace:
            return "The previous run tidied a folder in place.";
        case UnrelatedReason::previousWasNotInPlace:
            return "The previous run did not tidy in place.";
        case UnrelatedReason::itemsNotInFolder:
            return "The previous run listed items that are not in this folder.";
        case UnrelatedReason::logWithoutPlan:
            return "A move log exists without a plan.";
        case UnrelatedReason::planUnreadable:
            return "The previous run's plan is unreadable.";
        case UnrelatedReason::differentSource:
            return "The previous run used a different source folder.";
        case UnrelatedReason::differentDestination:
            return "The previous run used a different destination folder.";
        case UnrelatedReason::logUnreadable:
            return "The previous run's move log is unreadable.";
        case UnrelatedReason::logNotFromPlan:
            return "The move log does not belong to the previous plan.";
    }
    return {};
}

// The count includes the skipped rows of the plan.
SessionState SessionState::planned(std::int64_t rows) {
    SessionState s;
    s.kind = Case::planned;
    s.rows = rows;
    return s;
}

// The first count is of distinct logged sources, the second of plan rows that are not skipped.
SessionState SessionState::applied(std::int64_t logged, std::int64_t planned) {
    SessionState s;
    s.kind = Case::applied;
    s.logged = logged;
    s.plannedMoves = planned;
    return s;
}

SessionState SessionState::unrelated(UnrelatedReason reason) {
    SessionState s;
    s.kind = Case::unrelated;
    s.reason = reason;
    return s;
}

SessionState SessionState::fresh() {
    return SessionState{};
}

SessionState SessionState::scanned() {
    SessionState s;
    s.kind = Case::scanned;
    return s;
}

namespace {

constexpr std::string_view completedPrefix = "moves.completed-";
constexpr std::string_view logSuffix = ".log";

// The distinct sources of a plan, each marked once the log has been seen to hold it.
class PlannedSources {
  public:
    // The argument is an estimate made from the length of the plan text, one source per 128 bytes:
    // a plan of 12800 bytes gives 100.
    explicit PlannedSources(std::size_t expected) : index_(expected) {}

    void add(std::string_view source) {
        // A flag is added only for a new source, which keeps `seen_` as long as the index, so that
        // an id from the index is also a position in `seen_`.
        if (index_.insert(source).second) seen_.push_back(false);
    }

    // Whether `source` is planned; when it is, marks it and says whether this was the first time.
    enum class Seen { notPlanned, first, again };
    // With the plan a, b, c and the log a, b, b, c, the first two and the last are met by the
    // guess; the repeated b is not c, so the table finds it and it counts as again. A source that
    // is not planned leaves the guess where it was.
    Seen mark(std::string_view source) {
        // A log lists the plan's sources in the plan's order, but for retries: the source after
        // the last one found is tried before the table.
        std::optional<std::uint32_t> id;
        if (next_ < index_.size() && index_.key(next_) == source)
            id = next_;
        else
            id = index_.find(source);
        if (!id) return Seen::notPlanned;
        next_ = *id + 1;
        if (seen_[*id]) return Seen::again;
        seen_[*id] = true;
        return Seen::first;
    }

    std::size_t size() const { return index_.size(); }

  private:
    TextIndex index_;
    std::vector<bool> seen_;
    std::uint32_t next_ = 0;
};

// Distinct log sources, each marked in `planned`; the count of those the plan lacks goes to
// `foreign` (distinct too). Nothing when the log cannot be read.
struct LoggedSources {
    std::int64_t distinct = 0;
    std::int64_t foreign = 0;
};
// With the plan a, b and the log a, a, x, x the result is two distinct sources, one of them
// foreign. The marks stay in `planned`, so a second scan with the same object would no longer
// count those sources as first.
std::optional<LoggedSources> scanLog(const std::string& path, PlannedSources& planned) {
    LoggedSources counts;
    TextIndex unplanned(0);
    try {
        MoveLog::scan(path, [&](const MoveLog::EntryView& entry) {
            switch (planned.mark(entry.source)) {
                case PlannedSources::Seen::first:
                    ++counts.distinct;
                    break;
                case PlannedSources::Seen::again:
                    break;
                case PlannedSources::Seen::notPlanned:
                    if (unplanned.insert(entry.source).second) {
                        ++counts.distinct;
                        ++counts.foreign;
                    }
                    break;
            }
        });
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return counts;
}

// The last input and result of a costly text function, for rows that mostly share it.
template <typename F>
class LastResult {
  public:
    explicit LastResult(F f) : f_(std::move(f)) {}
    // The returned reference holds only until the next call, which may overwrite the result.
    // `valid_` is needed because an empty first input would otherwise equal the initial `input_`
    // and return a result never computed.
    const std::string& operator()(std::string_view input) {
        if (!valid_ || input != input_) {
            input_.assign(input);
            result_ = f_(input);
            valid_ = true;
        }
        return result_;
    }

  private:
    F f_;
    bool valid_ = false;
    std::string input_;
    std::string result_;
};

// The order of the checks decides which reason is reported: manifest, mode, the items in the
// source, then plan, then log. A later check may rely on the earlier ones having passed.
SessionState inspect(const InspectSessionRequest& request) {
    using R = UnrelatedReason;
    const WorkFolder folder = WorkFolder::of(request.workFolder);
    const std::string manifestPath = folder.manifest();
    const std::string planPath = folder.plan();
    const std::string logPath = folder.log();
    const bool logExists = itemExists(logPath);

    // Only a folder with none of the three files is fresh; a plan or log left without its manifest
    // cannot be matched to anything.
    if (!itemExists(manifestPath)) {
        return itemExists(planPath) || logExists ? SessionState::unrelated(R::manifestUnreadable)
                                                 : SessionState::fresh();
    }
    // Only the top-level rows matter, and only when nothing has been moved yet.
    const auto manifestText = readUtf8File(manifestPath);
    std::vector<std::string> topLevel;
    if (!manifestText || !ManifestFile::scan(*manifestText, [&](const ManifestFile::RowView& row) {
            if (!logExists && row.path.find('/') == std::string_view::npos)
                topLevel.emplace_back(row.path);
        }))
        return SessionState::unrelated(R::manifestUnreadable);

    const bool manifestRoot = ManifestFile::mode(*manifestText) == RunMode::root;
    if (manifestRoot != request.root)
        return SessionState::unrelated(request.root ? R::previousWasNotInPlace
                                                    : R::previousWasInPlace);

    const std::string source = canonicalURL(request.source);
    // With a log present the list is empty and this loop does nothing, since items already moved
    // would rightly be missing.
    for (const auto& name : topLevel) {
        if (!itemExists(joinPath(source, name)))
            return SessionState::unrelated(R::itemsNotInFolder);
    }

    if (!itemExists(planPath))
        return logExists ? SessionState::unrelated(R::logWithoutPlan) : SessionState::scanned();
    const auto planText = readUtf8File(planPath);
    if (!planText) return SessionState::unrelated(R::planUnreadable);

    const std::optional<std::string> destination =
        request.destination ? std::optional(canonicalURL(*request.destination)) : std::nullopt;
    // In root mode the destination lies two levels below the source, as /data/in/pkg/a.pkg does
    // below /data/in, and that folder is compared in lower case on both sides.
    const std::string sourceKey = lowerDefault(source);
    // Rows share their parents: each distinct one is resolved once.
    LastResult canonicalParent([](std::string_view path) { return canonicalURL(path); });
    LastResult lowerGrandparent([](std::string_view path) { return lowerDefault(path); });
    std::optional<R> mismatch;
    PlannedSources plannedSources(logExists ? planText->size() / 128 : 0);
    std::int64_t rows = 0;
    std::int64_t plannedMoves = 0;
    // The whole plan is read even after a mismatch: an unreadable plan is reported first.
    const bool planRead = PlanFile::scan(*planText, [&](const PlanFile::RowView& row) {
        ++rows;
        // Skipped rows have no destination to compare. After the first mismatch rows are only
        // counted, so the first reason found is the one kept.
        if (mismatch || row.rule == PlanRule::skipped) return;
        if (canonicalParent(parentView(row.source)) != source) {
            mismatch = R::differentSource;
        } else if (request.root) {
            if (lowerGrandparent(parentView(parentView(row.destination))) != sourceKey)
                mismatch = R::differentDestination;
        } else if (!destination || row.destination.size() <= destination->size() ||
                   !row.destination.starts_with(*destination) ||
                   row.destination[destination->size()] != '/') {
            // The length is tested first so that the character after the root can be read. That
            // character must be a slash: with the root /data/out, the path /data/output/a starts
            // with the same text but has a "p" there and is refused.
            mismatch = R::differentDestination;
        }
        if (mismatch) return;
        // Reached only by rows that passed, so sources are gathered just when a log has to be
        // compared with them.
        if (logExists) plannedSources.add(row.source);
        ++plannedMoves;
    });
    if (!planRead) return SessionState::unrelated(R::planUnreadable);
    if (mismatch) return SessionState::unrelated(*mismatch);

    if (!logExists) return SessionState::planned(rows);
    const auto logged = scanLog(logPath, plannedSources);
    if (!logged) return SessionState::unrelated(R::logUnreadable);
    // A single logged source that the plan lacks is enough to reject the log.
    if (logged->foreign > 0) return SessionState::unrelated(R::logNotFromPlan);
    return SessionState::applied(logged->distinct, plannedMoves);
}

// Takes the date from the part of the name between the prefix and the next hyphen, so a suffix
// such as "-2" before ".log" is ignored; failing that, from the file's modification time.
TimePoint archiveDate(const std::string& name, const std::string& path) {
    std::string_view stamp = name;
    // The name must be at least as long as prefix and suffix together, which archivedRuns checks
    // before calling; removing more than a view holds is undefined.
    stamp.remove_prefix(completedPrefix.size());
    stamp.remove_suffix(logSuffix.size());
    stamp = stamp.substr(0, stamp.find('-'));
    if (const auto parsed = parseCompactStamp(stamp)) return *parsed;
    if (const auto st = followStatus(path)) {
        const auto since = std::chrono::seconds(st->st_mtim.tv_sec) +
                           std::chrono::nanoseconds(st->st_mtim.tv_nsec);
        // The cast is needed as the clock's own tick may be coarser than a nanosecond.
        return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since));
    }
    // The earliest time puts a log of unknown date at the end of the newest-first order.
    return TimePoint::min();
}

}  // namespace

SessionState Workflow::inspectSession(const InspectSessionRequest& request) {
    try {
        return inspect(request);
    } catch (...) {
        // Only resource exhaustion gets here; the files cannot be judged.
        return SessionState::unrelated(UnrelatedReason::manifestUnreadable);
    }
}

// Fills in what can be read and leaves the rest at its defaults: an unreadable plan or log leaves
// both counts unset, but the mode taken from the manifest is still returned.
std::optional<OpenRunInfo> Workflow::openRunInfo(const std::string& folder) {
    try {
        if (!hasOpenRun(folder)) return std::nullopt;
        const WorkFolder work = WorkFolder::of(folder);
        OpenRunInfo info;
        if (const auto text = readUtf8File(work.manifest()))
            info.rootMode = ManifestFile::mode(*text) == RunMode::root;
        const auto planText = readUtf8File(work.plan());
        PlannedSources planned(planText ? planText->size() / 128 : 0);
        if (!planText || !PlanFile::scan(*planText, [&](const PlanFile::RowView& row) {
                if (row.rule != PlanRule::skipped) planned.add(row.source);
            }))
            return info;
        const auto logged = scanLog(work.log(), planned);
        if (!logged) return info;
        info.logged = logged->distinct;
        // With a foreign source in the log the plan is not the one it came from, so only the
        // logged count is given. Here the planned count is of distinct sources, not of rows.
        if (logged->foreign == 0) info.planned = static_cast<std::int64_t>(planned.size());
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

// The log is renamed only while the folder's lock is held; when the lock is not obtained nothing
// is touched and nothing is returned.
std::optional<std::string> Workflow::archiveLog(const std::string& folder) {
    try {
        const std::string work = canonicalURL(folder);
        auto lock = WorkFolderLock::acquire(work);
        if (!lock) return std::nullopt;
        auto archived = archiveMoveLog(WorkFolder{work}.log(), "completed");
        lock->release();
        return archived;
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Carries a listing failure past the catch-all that turns other failures into no runs.
struct SystemListingFailure {
    int error;
    std::string folder;
};

// The destination root of a run, found from every logged destination: each one lies in a
// category or review folder directly below the root, maybe in subfolders of it. The root is a
// folder that holds such a folder on the way to every destination; the source folder when it
// does (a tidy in place), otherwise the deepest one. Logs need no record of it, old ones too.
class RunRootFinder {
  public:
    // Collects the parent of each reserved component, then keeps only candidates shared with the
    // earlier destinations. /data/zip/doc/a gives /data and /data/zip; a following /data/media/b
    // gives only /data, which is then the one left.
    void add(std::string_view destination) {
        // The last component is the moved item itself; an item that happens to be named "zip" must
        // not count as a category folder.
        const std::string_view folder = parentView(destination);
        // These views point into the caller's text and live for this call only; what is kept is
        // copied into `candidates_`.
        std::vector<std::string_view> here;
        for (std::size_t slash = folder.find('/'); slash != std::string_view::npos;) {
            const std::size_t next = folder.find('/', slash + 1);
            const std::string_view component =
                folder.substr(slash + 1, next == std::string_view::npos ? std::string_view::npos
                                                                        : next - slash - 1);
            if (isCategoryFolder(component)) {
                // For a category folder directly below the file system root the part before the
                // slash is empty, so "/" is given instead.
                here.push_back(slash == 0 ? std::string_view("/") : folder.substr(0, slash));
            }
            slash = next;
        }
        if (first_) {
            first_ = false;
            // Two levels above the first destination, used when no candidate is common to all of
            // them.
            fallback_ = parentPath(folder);
            candidates_.assign(here.begin(), here.end());
            return;
        }
        // Candidates are only ever removed after the first destination, so once the list is empty
        // it stays so.
        std::erase_if(candidates_, [&](const std::string& candidate) {
            return std::find(here.begin(), here.end(), candidate) == here.end();
        });
    }

    std::optional<std::string> root(const std::optional<std::string>& sourceFolder) const {
        if (first_) return std::nullopt;
        if (candidates_.empty()) return fallback_;
        if (sourceFolder &&
            std::find(candidates_.begin(), candidates_.end(), *sourceFolder) != candidates_.end()) {
            return sourceFolder;
        }
        // All candidates are ancestors of the first destination, so the longest text is also the
        // deepest folder.
        return *std::max_element(
            candidates_.begin(), candidates_.end(),
            [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    }

  private:
    // An exact comparison, case included, unlike isReservedFolderName, which compares name keys.
    static bool isCategoryFolder(std::string_view name) {
        const std::vector<std::string>& names = reservedFolderNames();
        return std::find(names.begin(), names.end(), name) != names.end();
    }

    bool first_ = true;
    std::string fallback_;
    std::vector<std::string> candidates_;
};

}  // namespace

// Lists the archived logs by name, sorts them newest first, then reads them in that order and
// packs the usable ones at the front of the same vector.
std::vector<ArchivedRun> Workflow::archivedRuns(const std::string& folder, std::int64_t limit) {
    std::vector<ArchivedRun> runs;
    try {
        // Dates come from the names (or the files' times), so the logs are read newest first
        // and only until `limit` readable ones are found.
        const std::string work = canonicalURL(folder);
        // A work folder that is not there has no runs; one that cannot be listed (out of
        // descriptors, say) is a failure, never "no earlier runs".
        std::vector<std::string> names;
        if (const int error = folderNames(work, names);
            error != 0 && error != ENOENT && error != ENOTDIR)
            throw SystemListingFailure{error, work};
        for (const auto& name : names) {
            // The length test also keeps the cuts in archiveDate within the name;
            // "moves.completed-.log" just passes, with an empty stamp.
            if (name.size() < completedPrefix.size() + logSuffix.size() ||
                !name.starts_with(completedPrefix) || !name.ends_with(logSuffix))
                continue;
            const std::string path = joinPath(work, name);
            ArchivedRun run;
            run.logURL = path;
            run.date = archiveDate(name, path);
            runs.push_back(std::move(run));
        }
        std::sort(runs.begin(), runs.end(), [](const ArchivedRun& a, const ArchivedRun& b) {
            // Equal dates are ordered by path, later text first, so that the order does not depend
            // on the listing.
            if (a.date != b.date) return a.date > b.date;
            return textCompare(a.logURL, b.logURL) > 0;
        });
        // A negative limit becomes zero; cast directly it would turn into a huge unsigned number.
        const std::size_t wanted = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
        std::size_t kept = 0;
        for (std::size_t i = 0; i < runs.size() && kept < wanted; ++i) {
            ArchivedRun& run = runs[i];
            RunRootFinder roots;
            try {
                MoveLog::scan(run.logURL, [&](const MoveLog::EntryView& entry) {
                    roots.add(entry.destination);
                    // Every row counts as a move, a repeated source too, but the source folder is
                    // taken from the first row alone.
                    if (run.moves++ > 0) return;
                    run.sourceFolder = parentPath(entry.source);
                });
            } catch (const std::exception&) {
                // The log does not count towards the limit, and its half-filled slot is
                // overwritten by a later run or cut off by the resize.
                continue;
            }
            run.destinationFolder = roots.root(run.sourceFolder);
            if (run.moves == 0) continue;
            // With A, B, C, an unreadable B and a limit of two, C moves into B's slot. The test
            // avoids moving a run onto itself, which could lose its strings.
            if (kept != i) runs[kept] = std::move(run);
            ++kept;
        }
        runs.resize(kept);
    } catch (const SystemListingFailure& failure) {
        throwSystemError(failure.error, "openat", failure.folder);
    } catch (...) {
        runs.clear();
    }
    return runs;
}

}  // namespace pallisto
