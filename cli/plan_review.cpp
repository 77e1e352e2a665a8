#include "cli/plan_review.h"

#include <array>
#include <cstdio>
#include <future>

#include "cli/json_output.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/work_folder.h"

namespace pallisto::cli {

std::future<PlanValidator> loadValidator(const std::string& workFolder) {
    return std::async(std::launch::async,
                      [manifest = joinPath(workFolder, Workflow::manifestName)] {
                          return PlanValidator::load(manifest);
                      });
}

PlanReview PlanReview::load(const std::string& workFolder) {
    std::future<PlanValidator> validator = loadValidator(workFolder);
    const std::string location = joinPath(workFolder, Workflow::planName);
    const auto text = readUtf8File(location);
    if (!text) throw PallistoError::planMissing(location);
    std::vector<PlanEntry> rows = PlanFile::decode(*text);
    return of(workFolder, std::move(rows), validator.get());
}

PlanReview PlanReview::of(const std::string& workFolder, std::vector<PlanEntry> rows,
                          const PlanValidator& validator) {
    PlanReview review{workFolder, std::move(rows), {}, {}};
    review.problems = validator.problems(review.rows, joinPath(workFolder, Workflow::logName));
    for (std::size_t i = 0; i < review.problems.size(); ++i) {
        if (const auto& source = review.problems[i].source)
            review.problemsBySource[*source].push_back(i);
    }
    return review;
}

std::vector<const PlanProblem*> PlanReview::problemsOf(const PlanEntry& row) const {
    std::vector<const PlanProblem*> found;
    if (const auto at = problemsBySource.find(row.source); at != problemsBySource.end()) {
        for (const std::size_t i : at->second) found.push_back(&problems[i]);
    }
    return found;
}

std::string sizeText(std::optional<std::int64_t> size) {
    if (!size) return "-";
    if (*size <= 999) return std::to_string(*size) + " B";
    static constexpr std::array units{"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(*size) / 1000;
    std::size_t unit = 0;
    // Below ten one decimal, above whole numbers; a value that rounds to 1000 takes the next unit.
    while (unit + 1 < units.size() && value >= 999.5) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, value < 9.95 ? "%.1f %s" : "%.0f %s", value, units[unit]);
    return text;
}

namespace {

std::string skipText(const SkipReason& skip) {
    using S = SkipReason::Case;
    switch (skip.kind) {
        case S::newerThan:
            return "newer than " + std::to_string(skip.days) + " days";
        case S::symlink:
            return "symbolic link, not followed";
        case S::notRegularFile:
            return "not a regular file";
        case S::cannotRead:
            return "cannot be read";
        case S::cannotListFolder:
            return "folder cannot be listed";
        case S::cannotStat:
            return "attributes cannot be read";
        case S::excluded:
            return "excluded by option";
        case S::modifiedTimeUnknown:
            return "modified time unknown";
        case S::reservedFolder:
            return "reserved category folder";
        case S::hidden:
            return "hidden item";
        case S::partialDownload:
            return "partial download";
        case S::keptByUser:
            return "kept in place by you";
        case S::other:
            break;
    }
    return "left in place";
}

}  // namespace

std::string reasonText(const PlanReason& reason) {
    using R = PlanReason::Case;
    switch (reason.kind) {
        case R::skipped:
            return "stays: " + skipText(reason.skip);
        case R::duplicateOf:
            return reason.text.empty() ? "duplicate" : "duplicate of " + reason.text;
        case R::renamed:
            return "renamed to " + reason.text + " (name clash)";
        case R::credentialName:
            return "name looks like a credential";
        case R::credentialContent:
            return "content looks like a credential";
        case R::duplicateOfExisting:
            return "duplicate of a file already at the destination";
        case R::folderReview:
            return "folder to review";
        case R::wholeFolder:
            return "moves as a whole folder";
        case R::containsCredentialFiles:
            return "contains credential-like files";
        case R::byFileType:
            return "by file type";
        case R::noMatchingType:
            break;
    }
    return "no matching file type";
}

std::string problemLine(const PlanProblem& problem) {
    return problem.label.empty() ? problem.message() : problem.label + ": " + problem.message();
}

std::string_view rawText(PlanReason::Case reason) {
    static constexpr std::array<std::string_view, 11> names{
        "skipped",        "duplicateOf",       "renamed",
        "credentialName", "credentialContent", "duplicateOfExisting",
        "folderReview",   "wholeFolder",       "containsCredentialFiles",
        "byFileType",     "noMatchingType"};
    return caseName<PlanReason::Case::noMatchingType>(reason, names);
}

std::string_view rawText(SkipReason::Case reason) {
    static constexpr std::array<std::string_view, 13> names{"newerThan",
                                                            "symlink",
                                                            "notRegularFile",
                                                            "cannotRead",
                                                            "cannotListFolder",
                                                            "cannotStat",
                                                            "excluded",
                                                            "modifiedTimeUnknown",
                                                            "reservedFolder",
                                                            "hidden",
                                                            "partialDownload",
                                                            "keptByUser",
                                                            "other"};
    return caseName<SkipReason::Case::other>(reason, names);
}

std::string_view rawText(PlanProblemCode::Case code) {
    static constexpr std::array<std::string_view, 21> names{
        "multipleSourceFolders", "manifestSkipped",
        "destinationExists",     "duplicateDestination",
        "nestedDestination",     "notInReservedFolder",
        "reservedNotRealFolder", "insideSource",
        "parentNotFolder",       "differentVolume",
        "volumeUnknown",         "skippedRowHasDestination",
        "pathsNotAbsolute",      "notInManifest",
        "logDestinationDiffers", "sourceGoneDestinationDiffers",
        "sourceMissing",         "typeChanged",
        "sizeChanged",           "modifiedChanged",
        "hashDiffers",
    };
    return caseName<PlanProblemCode::Case::hashDiffers>(code, names);
}

Json problemJson(const PlanProblem& problem) {
    using C = PlanProblemCode::Case;
    const PlanProblemCode& code = problem.code;
    return {
        {"source", jsonOptional(problem.source)},
        {"code", rawText(code.value)},
        {"count", code.value == C::multipleSourceFolders ? Json(code.count) : nullptr},
        {"kind", code.value == C::manifestSkipped ? Json(code.kind) : nullptr},
        {"other", code.value == C::duplicateDestination ? jsonText(code.other) : nullptr},
        {"path", code.path.empty() ? Json(nullptr) : jsonText(code.path)},
        {"label", problem.label.empty() ? Json(nullptr) : jsonText(problem.label)},
        {"message", jsonText(problem.message())},
    };
}

}  // namespace pallisto::cli
