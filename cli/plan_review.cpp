/*
 * Combines the rows of a plan with their validation problems, and turns reasons, sizes and
 * problems into display text or JSON. PlanReview::load reads the manifest on a second thread while
 * it decodes the plan, then passes both to PlanReview::of, which validates the rows and indexes
 * the problems by source. That index holds positions in the problems vector, and problemsOf hands
 * out pointers into it, so the vector must not be reordered or resized once a review is built.
 */
#include "cli/plan_review.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>

#include "cli/json_output.h"
#include "cli/progress.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/work_folder.h"

namespace pallisto::cli {

std::future<PlanValidator> loadValidator(const std::string& workFolder) {
    // The manifest path is computed before the thread starts and captured by value, so the thread
    // does not depend on the caller's string. launch::async forces a real thread; the default
    // policy could put the reading off until get(). An exception from load is kept in the future
    // and thrown again by get().
    return std::async(std::launch::async, [manifest = WorkFolder{workFolder}.manifest()] {
        return PlanValidator::load(manifest);
    });
}

PlanReview PlanReview::load(const std::string& workFolder) {
    // Started before the plan is read so that the two overlap. get() comes last, so if both files
    // are missing the caller sees planMissing. When the plan fails, the future's destructor still
    // waits for the manifest thread before the exception goes on.
    std::future<PlanValidator> validator = loadValidator(workFolder);
    const std::string location = WorkFolder{workFolder}.plan();
    const auto text = readUtf8File(location);
    if (!text) throw PallistoError::planMissing(location);
    std::vector<PlanEntry> rows = PlanFile::decode(*text);
    return of(workFolder, std::move(rows), validator.get());
}

PlanReview PlanReview::of(const std::string& workFolder, std::vector<PlanEntry> rows,
                          const PlanValidator& validator) {
    PlanReview review{workFolder,
                      std::move(rows),
                      {},
                      {},
                      StillWriting::settleTimes(StillWriting::load(workFolder))};
    // Validates review.rows, because the rows parameter was moved from just above.
    review.problems = validator.problems(review.rows, WorkFolder{workFolder}.log());
    for (std::size_t i = 0; i < review.problems.size(); ++i) {
        // A problem without a source stays only in the full list. If problems 0 and 2 name the
        // same source and problem 1 names none, the index holds {0, 2} for that source.
        if (const auto& source = review.problems[i].source)
            review.problemsBySource[*source].push_back(i);
    }
    return review;
}

// The pointers refer to this review's own problems, so they must not outlive it. A row without
// problems gives an empty vector.
std::vector<const PlanProblem*> PlanReview::problemsOf(const PlanEntry& row) const {
    std::vector<const PlanProblem*> found;
    if (const auto at = problemsBySource.find(row.source); at != problemsBySource.end()) {
        for (const std::size_t i : at->second) found.push_back(&problems[i]);
    }
    return found;
}

std::optional<std::int64_t> PlanReview::settleMinutes(const PlanEntry& row) const {
    // The cheap emptiness test runs first, so notes are not parsed when nothing is waiting to
    // settle.
    if (settlesAt.empty() ||
        skipReasonFromNote(row.note).kind != SkipReason::Case::stillBeingWritten)
        return std::nullopt;
    // settlesAt is keyed by item name while a row holds a path, so "/a/b.zip" is looked up as
    // "b.zip".
    const auto found = settlesAt.find(std::string(lastComponent(row.source)));
    if (found == settlesAt.end()) return std::nullopt;
    return StillWriting::minutesLeft(found->second, std::chrono::system_clock::now());
}

std::string sizeText(std::optional<std::int64_t> size) {
    // Tests whether a size is present, not whether it is zero: an empty file shows "0 B", not "-".
    return size ? byteText(*size) : "-";
}

namespace {

// Key and text, from the desktop application's English string table.
constexpr std::pair<std::string_view, std::string_view> englishTexts[] = {
#include "cli/english_texts.inc"
};

// The text of a key, its "%1" replaced by the argument.
std::string english(std::string_view key, std::string_view argument = {}) {
    const auto found = std::find_if(std::begin(englishTexts), std::end(englishTexts),
                                    [key](const auto& entry) { return entry.first == key; });
    // An unknown key is returned as the text itself, so a missing entry shows up in the output
    // instead of failing.
    std::string text(found == std::end(englishTexts) ? key : found->second);
    // Replaces one marker only and does not scan the result again, so a file name that contains
    // "%1" is left as it is.
    if (const auto at = text.find("%1"); at != std::string::npos) text.replace(at, 2, argument);
    return text;
}

std::string skipText(const SkipReason& skip, std::optional<std::int64_t> settleMinutes) {
    using S = SkipReason::Case;
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a new case here. Until it is handled, it gets the general text after the switch.
    switch (skip.kind) {
        case S::newerThan:
            return english("skip.newer", std::to_string(skip.days));
        case S::symlink:
            return english("skip.symlink");
        case S::notRegularFile:
            return english("skip.notRegular");
        case S::cannotRead:
            return english("skip.cannotRead");
        case S::cannotListFolder:
            return english("skip.cannotList");
        case S::cannotStat:
            return english("skip.cannotStat");
        case S::changedWhileRead:
            return english("skip.changedWhileRead");
        case S::excluded:
            return english("skip.excluded");
        case S::modifiedTimeUnknown:
            return english("skip.modUnknown");
        case S::reservedFolder:
            return english("skip.reserved");
        case S::hidden:
            return english("skip.hidden");
        case S::partialDownload:
            return english("skip.partial");
        case S::stillBeingWritten:
            if (settleMinutes)
                return english("skip.stillWriting.settles", std::to_string(*settleMinutes));
            return english("skip.stillWriting");
        case S::keptByUser:
            return english("skip.keptByUser");
        case S::other:
            break;
    }
    return english("skip.other");
}

}  // namespace

// The minutes matter only for a skipped row that is still being written; the other reasons ignore
// them.
std::string reasonText(const PlanReason& reason, std::optional<std::int64_t> settleMinutes) {
    using R = PlanReason::Case;
    switch (reason.kind) {
        case R::skipped:
            return skipText(reason.skip, settleMinutes);
        case R::duplicateOf:
            return english("reason.duplicateOf", reason.text);
        case R::renamed:
            return english("reason.renamed", reason.text);
        case R::credentialName:
            return english("reason.credentialName");
        case R::credentialContent:
            return english("reason.credentialContent");
        case R::duplicateOfExisting:
            return english("reason.duplicateOfExisting");
        case R::folderReview:
            return english("reason.folderReview");
        case R::wholeFolder:
            return english("reason.wholeFolder");
        case R::containsCredentialFiles:
            return english("reason.containsCredentials");
        case R::byFileType:
            return english("reason.byFileType");
        case R::noMatchingType:
            break;
    }
    return english("reason.noMatch");
}

std::string problemLine(const PlanProblem& problem) {
    return problem.label.empty() ? problem.message() : problem.label + ": " + problem.message();
}

Json problemJson(const PlanProblem& problem) {
    using C = PlanProblemCode::Case;
    const PlanProblemCode& code = problem.code;
    // The same keys are written for every problem, with null where a field does not apply, so a
    // script can read them without testing for their presence. The count, kind and other fields
    // are chosen by code, while path and label are null when empty.
    return {
        {"source", jsonOptional(problem.source)},
        {"code", caseName(code.value)},
        {"count", code.value == C::multipleSourceFolders ? Json(code.count) : nullptr},
        {"kind", code.value == C::manifestSkipped ? Json(code.kind) : nullptr},
        {"other", code.value == C::duplicateDestination || code.value == C::foreignOwner ||
                          code.value == C::stickySourceOwner
                      ? jsonText(code.other)
                      : nullptr},
        {"path", code.path.empty() ? Json(nullptr) : jsonText(code.path)},
        {"label", problem.label.empty() ? Json(nullptr) : jsonText(problem.label)},
        {"message", jsonText(problem.message())},
    };
}

}  // namespace pallisto::cli
