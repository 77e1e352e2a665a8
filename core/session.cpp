#include "core/session.h"

#include <algorithm>
#include <set>

#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/work_folder.h"

namespace pallisto {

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

SessionState SessionState::planned(std::int64_t rows) {
    SessionState s;
    s.kind = Case::planned;
    s.rows = rows;
    return s;
}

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

std::optional<std::vector<ManifestEntry>> decodeManifest(std::string_view text) {
    try {
        return ManifestFile::decode(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<PlanEntry>> readPlan(const std::string& path) {
    const auto text = readUtf8File(path);
    if (!text) return std::nullopt;
    try {
        return PlanFile::decode(*text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<MoveLogContents> readLog(const std::string& path) {
    try {
        return MoveLog::read(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

SessionState inspect(const InspectSessionRequest& request) {
    using R = UnrelatedReason;
    const WorkFolder folder = WorkFolder::of(request.workFolder);
    const std::string manifestPath = folder.manifest();
    const std::string planPath = folder.plan();
    const std::string logPath = folder.log();
    const bool logExists = itemExists(logPath);

    if (!itemExists(manifestPath)) {
        return itemExists(planPath) || logExists ? SessionState::unrelated(R::manifestUnreadable)
                                                 : SessionState::fresh();
    }
    const auto manifestText = readUtf8File(manifestPath);
    const auto manifest = manifestText ? decodeManifest(*manifestText) : std::nullopt;
    if (!manifest) return SessionState::unrelated(R::manifestUnreadable);

    const bool manifestRoot = ManifestFile::mode(*manifestText) == RunMode::root;
    if (manifestRoot != request.root)
        return SessionState::unrelated(request.root ? R::previousWasNotInPlace
                                                    : R::previousWasInPlace);

    const std::string source = canonicalURL(request.source);
    if (!logExists) {
        for (const auto& entry : *manifest) {
            if (entry.path.find('/') != std::string::npos) continue;
            if (!itemExists(joinPath(source, entry.path)))
                return SessionState::unrelated(R::itemsNotInFolder);
        }
    }

    if (!itemExists(planPath))
        return logExists ? SessionState::unrelated(R::logWithoutPlan) : SessionState::scanned();
    const auto plan = readPlan(planPath);
    if (!plan) return SessionState::unrelated(R::planUnreadable);

    const std::optional<std::string> destination =
        request.destination ? std::optional(canonicalURL(*request.destination)) : std::nullopt;
    const std::string sourceKey = lowerDefault(source);
    std::set<std::string> plannedSources;
    std::int64_t plannedMoves = 0;
    for (const auto& row : *plan) {
        if (row.rule == PlanRule::skipped) continue;
        if (canonicalURL(parentPath(row.source)) != source)
            return SessionState::unrelated(R::differentSource);
        if (request.root) {
            if (lowerDefault(parentPath(parentPath(row.destination))) != sourceKey)
                return SessionState::unrelated(R::differentDestination);
        } else if (!destination || !row.destination.starts_with(*destination + "/")) {
            return SessionState::unrelated(R::differentDestination);
        }
        plannedSources.insert(row.source);
        ++plannedMoves;
    }

    if (!logExists) return SessionState::planned(static_cast<std::int64_t>(plan->size()));
    const auto log = readLog(logPath);
    if (!log) return SessionState::unrelated(R::logUnreadable);
    std::set<std::string> loggedSources;
    for (const auto& entry : log->entries) {
        if (!plannedSources.contains(entry.source))
            return SessionState::unrelated(R::logNotFromPlan);
        loggedSources.insert(entry.source);
    }
    return SessionState::applied(static_cast<std::int64_t>(loggedSources.size()), plannedMoves);
}

TimePoint archiveDate(const std::string& name, const std::string& path) {
    std::string_view stamp = name;
    stamp.remove_prefix(completedPrefix.size());
    stamp.remove_suffix(logSuffix.size());
    stamp = stamp.substr(0, stamp.find('-'));
    if (const auto parsed = parseCompactStamp(stamp)) return *parsed;
    if (const auto st = followStatus(path)) {
        const auto since = std::chrono::seconds(st->st_mtim.tv_sec) +
                           std::chrono::nanoseconds(st->st_mtim.tv_nsec);
        return TimePoint(std::chrono::duration_cast<TimePoint::duration>(since));
    }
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

std::optional<OpenRunInfo> Workflow::openRunInfo(const std::string& folder) {
    try {
        if (!hasOpenRun(folder)) return std::nullopt;
        const WorkFolder work = WorkFolder::of(folder);
        OpenRunInfo info;
        if (const auto text = readUtf8File(work.manifest()))
            info.rootMode = ManifestFile::mode(*text) == RunMode::root;
        const auto log = readLog(work.log());
        const auto plan = readPlan(work.plan());
        if (!log || !plan) return info;
        std::set<std::string> planned;
        for (const auto& row : *plan)
            if (row.rule != PlanRule::skipped) planned.insert(row.source);
        std::set<std::string> logged;
        bool allPlanned = true;
        for (const auto& entry : log->entries) {
            logged.insert(entry.source);
            allPlanned = allPlanned && planned.contains(entry.source);
        }
        info.logged = static_cast<std::int64_t>(logged.size());
        if (allPlanned) info.planned = static_cast<std::int64_t>(planned.size());
        return info;
    } catch (...) {
        return std::nullopt;
    }
}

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

std::vector<ArchivedRun> Workflow::archivedRuns(const std::string& folder, std::int64_t limit) {
    std::vector<ArchivedRun> runs;
    try {
        const std::string work = canonicalURL(folder);
        for (const auto& name : folderNames(work)) {
            if (name.size() < completedPrefix.size() + logSuffix.size() ||
                !name.starts_with(completedPrefix) || !name.ends_with(logSuffix))
                continue;
            const std::string path = joinPath(work, name);
            const auto log = readLog(path);
            if (!log || log->entries.empty()) continue;
            const auto& first = log->entries.front();
            runs.push_back(ArchivedRun{
                path, archiveDate(name, path), static_cast<std::int64_t>(log->entries.size()),
                parentPath(first.source), parentPath(parentPath(first.destination))});
        }
        std::sort(runs.begin(), runs.end(), [](const ArchivedRun& a, const ArchivedRun& b) {
            if (a.date != b.date) return a.date > b.date;
            return textCompare(a.logURL, b.logURL) > 0;
        });
        if (limit < 0) limit = 0;
        if (runs.size() > static_cast<std::size_t>(limit))
            runs.resize(static_cast<std::size_t>(limit));
    } catch (...) {
        runs.clear();
    }
    return runs;
}

}  // namespace pallisto
