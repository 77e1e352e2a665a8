#include "core/apply.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <limits>

#include "core/error.h"
#include "core/move_log.h"
#include "core/moves.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_validator.h"
#include "core/still_writing.h"
#include "core/sys.h"
#include "core/timestamp.h"

namespace pallisto {

namespace {

// The source folder of a row, reached as its move walks to it (see moves.h): a real folder,
// kept open for the rows that follow.
HeldFolders::Opened openSourceFolder(HeldFolders& sources, const std::string& sourceFolder) {
    return sources.open(sourceFolder, FolderWalk{sourceFolder, false});
}

// One move from the source folder `from` (opened by openSourceFolder for this move), the
// destination's folder reached as the walk finds it now, from its root down, made where missing
// and each made one logged. The folders made take the permission bits of the source folder:
// items from a private folder do not become listable by others on the way ("_secrets" is 0700
// whatever). In root mode the category folder lies in the tidied folder itself.
void moveOne(const PlanEntry& row, const HeldFolders::Opened& from, const std::string& sourceFolder,
             bool rootMode, HeldFolders& destinations, MoveLogWriter& writer) {
    const std::string folder = parentPath(row.destination);
    const std::string root = rootMode ? sourceFolder : destinationRootOf(row.destination);
    int to = -1;
    try {
        to = destinations
                 .open(folder,
                       FolderWalk{root, !rootMode, true, from.st.st_mode & 0777,
                                  [&](const std::string& made) { writer.appendFolder(made); }})
                 .fd;
    } catch (const PallistoError& error) {
        // In place, what stands in a category folder's place is a reserved name taken.
        if (!rootMode || error.errorCase() != PallistoError::Case::folderNotReal) throw;
        throw PallistoError::reservedFolderNotDirectory(error.payload().front());
    }
    renameExclusiveAt(from.fd, std::string(lastComponent(row.source)), to,
                      std::string(lastComponent(row.destination)), row.source, row.destination);
}

std::string problemLine(const PlanProblem& problem) {
    if (problem.label.empty()) return problem.message();
    return problem.label + ": " + problem.message();
}

}  // namespace

std::int64_t PreparedApply::totalBytes() const {
    // The manifest's sizes add up (its summary refuses one whose sum overflows), but a plan's
    // own may not: a hand-edited total that does not fit shows as the largest count, never as
    // a negative one.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const std::int64_t size = rows_.sizeOf(i).value_or(0);
        if (__builtin_add_overflow(total, size, &total))
            return size > 0 ? std::numeric_limits<std::int64_t>::max()
                            : std::numeric_limits<std::int64_t>::min();
    }
    return total;
}

std::vector<RuleCount> PreparedApply::ruleCounts() const {
    std::vector<RuleCount> counts;
    for (PlanRule rule : allPlanRules) {
        if (rule == PlanRule::skipped) continue;
        std::int64_t count = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) count += rows_.rule(i) == rule ? 1 : 0;
        if (count > 0) counts.push_back({rule, count});
    }
    return counts;
}

ApplySummary PreparedApply::summary() const {
    return ApplySummary{moveCount(),      totalBytes(), ruleCounts(),  alreadyDone_,
                        recoveredCount(), skippedRows_, truncatedTail_};
}

std::vector<std::string> summaryLines(const ApplySummary& summary) {
    std::vector<std::string> lines;
    lines.push_back("Apply: " + std::to_string(summary.moves) + " moves, " +
                    std::to_string(summary.bytes) + " bytes");
    for (const auto& [rule, count] : summary.rules)
        lines.push_back("  " + std::string(rawText(rule)) + ": " + std::to_string(count));
    lines.push_back("  already done: " + std::to_string(summary.alreadyDone) +
                    ", recovered (moved but unlogged): " + std::to_string(summary.recovered) +
                    ", skipped rows: " + std::to_string(summary.skippedRows));
    if (summary.truncatedTail)
        lines.push_back("  the move log's last line was cut short and is ignored");
    return lines;
}

std::vector<std::string> PreparedApply::summaryLines() const {
    return pallisto::summaryLines(summary());
}

PreparedApply Workflow::prepareApply(const PrepareApplyRequest& request) {
    const WorkFolder folder = WorkFolder::at(request.outDir);
    const std::string planPath = request.planURL.value_or(folder.plan());
    const std::string manifestPath = request.manifestURL.value_or(folder.manifest());
    const std::string logPath = folder.log();

    // Before the lock file is made, so that a misplaced work folder gets nothing written into it.
    // Read a piece at a time; a plan that does not decode is checked as one without rows, and
    // reported below, under the lock.
    {
        Workflow::WorkFolderPlaceMoves moves;
        const auto decodes = PlanFile::scanFileChecked(planPath, [&](const PlanFile::RowView& row) {
            if (!row.destination.empty()) moves.add(row.source, row.destination);
        });
        if (decodes && !*decodes) moves = {};
        if (decodes) Workflow::checkWorkFolderPlaceForMoves(folder.path, moves.moves());
    }

    // Held from here on; every failure below releases it as the optional ends. A folder that
    // inventory or scan did not make gets no lock file: apply refuses it below.
    std::optional<WorkFolderLock> lock;
    if (holdsWorkFiles(folder.path)) lock = WorkFolderLock::acquire(folder.path);

    const bool logPresent = itemExists(logPath);
    if (logPresent && !request.resume) {
        // A log without moves cannot be undone; only resuming helps.
        if (!Workflow::hasOpenRun(folder.path)) throw PallistoError::logHoldsNoMoves(logPath);
        throw PallistoError::logExists(logPath);
    }
    // The plan is decoded a piece at a time into compact rows before the manifest is read, so
    // that neither its whole text nor its rows as entries are held. Only a plan that does not
    // decode is read whole, to say why. A manifest that cannot be read is still reported before
    // a plan that cannot be decoded, one that cannot be decoded after it.
    PlanRows rows;
    std::exception_ptr planInvalid;
    if (auto decoded = PlanFile::decodeFile(planPath)) {
        rows = std::move(*decoded);
    } else {
        const auto planText = readUtf8File(planPath);
        if (!planText) throw PallistoError::planMissing(planPath);
        try {
            rows = PlanRows::of(PlanFile::decode(*planText));
        } catch (const PallistoError&) {
            planInvalid = std::current_exception();
        }
    }
    std::optional<PlanValidator> loaded;
    std::exception_ptr manifestInvalid;
    try {
        loaded = PlanValidator::load(manifestPath);
    } catch (const PallistoError& error) {
        if (error.errorCase() != PallistoError::Case::manifestInvalid) throw;
        manifestInvalid = std::current_exception();
    }
    if (planInvalid) std::rethrow_exception(planInvalid);
    if (manifestInvalid) std::rethrow_exception(manifestInvalid);
    PlanValidator validator = std::move(*loaded);
    loaded.reset();
    if (!lock) throw PallistoError::planMissing(folder.plan());

    LoggedMoves logged;
    bool truncatedTail = false;
    if (logPresent) {
        auto contents = MoveLog::read(logPath);
        truncatedTail = contents.truncatedTail;
        logged = loggedMoves(std::move(contents.entries));
    }

    const DeviceOf deviceOf = request.deviceOf ? request.deviceOf : DeviceOf(VolumeCheck::device);
    CompactPlanEvaluation evaluation =
        evaluatePlan(std::move(rows), std::move(validator.manifest), validator.rootMode, logged,
                     request.resume, deviceOf, request.control);
    if (!evaluation.problems.empty()) {
        std::vector<std::string> lines;
        lines.reserve(evaluation.problems.size());
        for (const auto& problem : evaluation.problems) lines.push_back(problemLine(problem));
        throw PallistoError::validationFailed(std::move(lines));
    }

    PreparedApply prepared;
    prepared.rows_ = std::move(evaluation.rows);
    prepared.recovered_ = std::move(evaluation.recovered);
    prepared.alreadyDone_ = evaluation.alreadyDone;
    prepared.skippedRows_ = evaluation.skippedRows;
    prepared.logURL_ = logPath;
    prepared.truncatedTail_ = truncatedTail;
    prepared.appendToExistingLog_ = logPresent;
    prepared.lock_ = std::move(lock);
    prepared.rootMode_ = validator.rootMode;
    return prepared;
}

ApplyResult Workflow::executeApply(PreparedApply&& prepared, const RunControl& control) {
    // Taken over whole, so the lock ends with this call on every way out; the writer, declared
    // after it, is closed first.
    const PreparedApply job = std::move(prepared);
    ApplyResult result;
    result.recovered = job.recoveredCount();

    MoveLogWriter writer(job.logURL_, job.appendToExistingLog_);
    for (const auto& row : job.recovered_) writer.append(logEntryFor(row));

    const auto writing = StillWriting::MoveCheck::prepare(
        parentPath(job.logURL_), [&job](const std::function<void(const std::string&)>& each) {
            std::string source;
            for (std::size_t i = 0; i < job.rows_.size(); ++i) {
                job.rows_.sourceInto(i, source);
                each(source);
            }
        });
    // Each folder is walked to once and kept open across the moves (moves.h).
    HeldFolders sources;
    HeldFolders destinations;
    const auto total = static_cast<std::int64_t>(job.rows_.size());
    PlanEntry row;
    for (std::int64_t i = 0; i < total; ++i) {
        if (control.cancelled()) {
            result.cancelled = true;
            return result;
        }
        control.report(i, total);
        job.rows_.load(static_cast<std::size_t>(i), row);
        // One walk to the source folder serves the look for writers and the move.
        const std::string sourceFolder = parentPath(row.source);
        const HeldFolders::Opened from = openSourceFolder(sources, sourceFolder);
        if (writing.stillBeingWritten(from.fd, from.st, row.source)) {
            result.stillBeingWritten.push_back(row.source);
            continue;
        }
        moveOne(row, from, sourceFolder, job.rootMode_, destinations, writer);
        writer.append(logEntryFor(row));
        ++result.moved;
        result.bytes += row.size.value_or(0);
    }
    control.report(total, total);
    return result;
}

bool Confirmation::matches(const std::optional<std::string>& typed, std::int64_t expected) {
    if (!typed) return false;
    const auto* s = reinterpret_cast<const std::uint8_t*>(typed->data());
    const auto length = static_cast<std::int32_t>(typed->size());
    // One forward pass: the text between the first and after the last non-space code point.
    std::int32_t start = -1;
    std::int32_t end = 0;
    for (std::int32_t i = 0; i < length;) {
        const std::int32_t at = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) continue;
        if (start < 0) start = at;
        end = i;
    }
    if (start < 0) start = end = 0;
    return std::string_view(*typed).substr(static_cast<std::size_t>(start),
                                           static_cast<std::size_t>(end - start)) ==
           std::to_string(expected);
}

}  // namespace pallisto
