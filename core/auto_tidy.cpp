#include "core/auto_tidy.h"

#include <cerrno>
#include <ostream>
#include <unordered_map>
#include <unordered_set>

#include "core/apply.h"
#include "core/error.h"
#include "core/manifest_summary.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_edit.h"
#include "core/plan_file.h"
#include "core/plan_reasons.h"
#include "core/plan_run.h"
#include "core/plan_validator.h"
#include "core/scan_run.h"
#include "core/session.h"
#include "core/sys.h"
#include "core/text.h"
#include "core/timestamp.h"
#include "core/watch_folder.h"
#include "core/work_folder.h"

namespace pallisto {

namespace {

bool isBusy(const PallistoError& error) {
    return error.errorCase() == PallistoError::Case::runAlreadyOpen;
}

// The names of the rows the user kept in place in a plan of this source, read without the lock
// (plans are replaced whole); nothing when there is no such plan.
std::set<std::string> userKeptNames(const std::string& planURL, const std::string& source) {
    std::set<std::string> names;
    std::vector<PlanEntry> rows;
    try {
        const auto text = readUtf8File(planURL);
        if (!text) return names;
        rows = PlanFile::decode(*text);
    } catch (const PallistoError&) {
        return names;
    }
    for (const PlanEntry& row : rows) {
        if (parentPath(row.source) != source) return {};  // a plan of another folder
        if (skipReasonFromNote(row.note).kind == SkipReason::Case::keptByUser)
            names.insert(std::string(lastComponent(row.source)));
    }
    return names;
}

// Adds the names the user kept in the watch folder's last plan, and in the default work
// folder's plan when that is one of this source, to the remembered ones.
void rememberUserKeeps(const std::string& work, const std::string& source) {
    std::set<std::string> names = userKeptNames(WorkFolder::of(work).plan(), source);
    try {
        for (const std::string& name : userKeptNames(WorkFolder::at(std::nullopt).plan(), source))
            names.insert(name);
    } catch (const std::exception&) {
        // The user's own work folder is only looked at; trouble there is not the batch's.
    }
    if (names.empty()) return;
    auto lock = WorkFolderLock::acquire(work);
    Watch::rememberKeptNames(work, names);
}

// Removes what a batch that moves nothing wrote, under the lock.
void removeBatchFiles(const std::string& work) {
    auto lock = WorkFolderLock::acquire(work);
    const WorkFolder folder = WorkFolder::of(work);
    for (const std::string& path : {folder.manifest(), folder.plan()}) {
        if (sys().unlink(path.c_str()) != 0 && errno != ENOENT)
            throwSystemError(errno, "unlink", path);
    }
    syncDirectory(work);
}

// The policy as review edits of the watch folder's plan; returns the rows written.
std::vector<PlanEntry> applyPolicy(const AutoTidyRequest& request) {
    const WorkFolder folder = WorkFolder::of(request.workFolder);
    const std::set<std::string> settling =
        AutoPolicy::settlingNames(folder.manifest(), request.settle, request.now);
    const std::set<std::string> keptBefore = Watch::keptNames(request.workFolder);

    ManifestSummary summary = ManifestSummary::load(folder.manifest());
    std::unordered_set<std::string> folders;
    for (const ManifestEntry& entry : summary.topLevel)
        if (entry.kind == EntryKind::dir) folders.insert(entry.path);
    const PlanValidator validator = PlanValidator::fromSummary(std::move(summary));

    return PlanEdit::update(request.workFolder, [&](std::vector<PlanEntry> rows) {
        std::unordered_set<std::string> troubled;
        bool planTroubled = false;
        for (const PlanProblem& problem :
             validator.problems(rows, std::nullopt, request.deviceOf, request.control)) {
            if (problem.source)
                troubled.insert(*problem.source);
            else
                planTroubled = true;
        }
        for (PlanEntry& row : rows) {
            const std::string name(lastComponent(row.source));
            const AutoRowFacts facts{
                .isFolder = folders.contains(name),
                .settling = settling.contains(name),
                .hasProblem = planTroubled || troubled.contains(row.source),
                .keptBefore = keptBefore.contains(nameKey(name)),
            };
            if (const auto reason = AutoPolicy::keepReason(row, facts))
                row = AutoPolicy::keep(row, *reason);
        }
        return rows;
    });
}

// Apply (or its resumption), verify and finish; the rest of a batch once the plan is final.
void applyVerifyFinish(const AutoTidyRequest& request, bool resume, AutoTidyResult& result) {
    const std::string& work = request.workFolder;
    PreparedApply prepared = Workflow::prepareApply(PrepareApplyRequest{
        .outDir = work,
        .resume = resume,
        .deviceOf = request.deviceOf,
        .control = request.control,
    });
    const ApplyResult applied = Workflow::executeApply(std::move(prepared), request.control);
    result.moved += applied.moved + applied.recovered;
    result.bytes += applied.bytes;
    if (applied.cancelled) throw PallistoError::cancelled();

    result.verify = Workflow::verify(VerifyRequest{.outDir = work, .control = request.control});
    if (result.verify->failed()) {
        result.outcome = AutoTidyOutcome::verifyFailed;
        result.note = "verify found " + std::to_string(result.verify->missing()) + " missing and " +
                      std::to_string(result.verify->mismatches()) +
                      " changed items after the batch of " + formatLogTimestamp(request.now) +
                      "; its run is left open in " + work;
        Watch::setAttention(work, result.note);
        return;
    }
    result.archivedLog = Workflow::archiveLog(work);
    // Not archived: another run took the lock meanwhile; the next batch finishes it.
    result.outcome = result.archivedLog ? AutoTidyOutcome::moved : AutoTidyOutcome::workFolderBusy;
}

}  // namespace

AutoTidyResult Workflow::tidyAutomatically(const AutoTidyRequest& request) {
    AutoTidyResult result;
    const std::string& work = request.workFolder;
    try {
        if (Workflow::hasOpenRun(work)) {
            if (auto note = Watch::attention(work)) {
                result.outcome = AutoTidyOutcome::waitingForUser;
                result.note = std::move(*note);
                return result;
            }
            // An earlier batch was interrupted: finish its run before planning anew.
            result.resumed = true;
            applyVerifyFinish(request, true, result);
            if (result.outcome != AutoTidyOutcome::moved) return result;
        } else if (Watch::attention(work)) {
            // The user finished or undid the run that stopped on trouble.
            Watch::clearAttention(work);
        }
        rememberUserKeeps(work, request.source);
        // The same checks, inventory and plan as a scan by hand, into the watch folder.
        Workflow::scan(ScanRequest{
            .source = request.source,
            .dest = request.dest,
            .outDir = work,
            .root = request.root,
            .exclude = request.exclude,
            .olderThanDays = request.olderThanDays,
            .control = request.control,
            .settle = request.settle,
            .now = request.now,
            .deviceOf = request.deviceOf,
        });
        const std::vector<PlanEntry> rows = applyPolicy(request);
        result.settledAt =
            AutoPolicy::settledAt(WorkFolder::of(work).manifest(), request.settle, request.now);
        std::int64_t moves = 0;
        for (const PlanEntry& row : rows) {
            if (row.rule != PlanRule::skipped) {
                ++moves;
                continue;
            }
            result.kept.push_back(AutoKeptRow{row.source, AutoPolicy::reasonOf(row), row.note});
        }
        if (moves == 0) {
            removeBatchFiles(work);
            // A resumed run finished above still counts as this batch's moves.
            result.outcome =
                result.archivedLog ? AutoTidyOutcome::moved : AutoTidyOutcome::nothingToMove;
            return result;
        }
        applyVerifyFinish(request, false, result);
    } catch (const PallistoError& error) {
        if (!isBusy(error)) throw;
        result.outcome = AutoTidyOutcome::workFolderBusy;
    }
    return result;
}

std::ostream& operator<<(std::ostream& out, AutoTidyOutcome value) {
    switch (value) {
        case AutoTidyOutcome::nothingToMove:
            return out << "nothingToMove";
        case AutoTidyOutcome::moved:
            return out << "moved";
        case AutoTidyOutcome::verifyFailed:
            return out << "verifyFailed";
        case AutoTidyOutcome::waitingForUser:
            return out << "waitingForUser";
        case AutoTidyOutcome::workFolderBusy:
            return out << "workFolderBusy";
    }
    return out;
}

}  // namespace pallisto
