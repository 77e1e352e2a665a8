#include "core/plan_reasons.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/numbers.h"
#include "core/paths.h"

namespace pallisto {

namespace {

using Skip = SkipReason::Case;

constexpr std::array<std::pair<std::string_view, Skip>, 11> skipTexts = {{
    {"symlink not followed", Skip::symlink},
    {"not a regular file", Skip::notRegularFile},
    {"cannot read file", Skip::cannotRead},
    {"cannot list directory", Skip::cannotListFolder},
    {"cannot stat", Skip::cannotStat},
    {"excluded by option", Skip::excluded},
    {"modified time unknown", Skip::modifiedTimeUnknown},
    {"reserved category folder", Skip::reservedFolder},
    {"hidden", Skip::hidden},
    {"partial download", Skip::partialDownload},
    {"kept in place by user", Skip::keptByUser},
}};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The first space-separated piece of a text (runs of spaces count as one separator).
std::string_view firstPiece(std::string_view text) {
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return text.substr(0, text.find(' '));
}

constexpr std::string_view renamedNote = "renamed: name clash";

}  // namespace

SkipReason skipReasonFromNote(std::string_view note) {
    constexpr std::string_view prefix = "skipped: ";
    if (note.starts_with(prefix)) note.remove_prefix(prefix.size());
    for (const auto& [text, kind] : skipTexts) {
        if (note == text) return {kind, 0};
    }
    constexpr std::string_view newer = "newer than ";
    if (note.starts_with(newer)) {
        if (const auto days = parseInt64(firstPiece(note.substr(newer.size()))))
            return SkipReason::newerThan(*days);
    }
    return {Skip::other, 0};
}

std::vector<PlanReason> PlanEntry::reasons() const {
    using R = PlanReason::Case;
    std::vector<PlanReason> out;
    switch (rule) {
        case PlanRule::credential:
            out.push_back(PlanReason::of(contains(note, "credential-like content")
                                             ? R::credentialContent
                                             : R::credentialName));
            break;
        case PlanRule::duplicate: {
            constexpr std::string_view of = "duplicate of ";
            if (contains(note, "duplicate of existing")) {
                out.push_back(PlanReason::of(R::duplicateOfExisting));
            } else if (const auto at = note.find(of); at != std::string::npos) {
                const std::string_view rest = std::string_view(note).substr(at + of.size());
                out.push_back(PlanReason::duplicateOf(std::string(rest.substr(0, rest.find(';')))));
            } else {
                out.push_back(PlanReason::duplicateOf({}));
            }
            break;
        }
        case PlanRule::folder:
            out.push_back(
                PlanReason::of(contains(note, "review") ? R::folderReview : R::wholeFolder));
            break;
        case PlanRule::byExtension:
            out.push_back(PlanReason::of(R::byFileType));
            break;
        case PlanRule::other:
            out.push_back(PlanReason::of(R::noMatchingType));
            break;
        case PlanRule::skipped:
            out.push_back(PlanReason::skipped(skipReasonFromNote(note)));
            break;
    }
    if (contains(note, PlanSummary::flagNote))
        out.push_back(PlanReason::of(R::containsCredentialFiles));
    if (contains(note, renamedNote))
        out.push_back(PlanReason::renamed(std::string(lastComponent(destination))));
    return out;
}

bool PlanEntry::needsAttention() const {
    using R = PlanReason::Case;
    const auto all = reasons();
    return std::any_of(all.begin(), all.end(), [](const PlanReason& r) {
        return r.kind == R::skipped || r.kind == R::renamed || r.kind == R::folderReview ||
               r.kind == R::containsCredentialFiles;
    });
}

std::vector<std::string> PlanSummary::lines(const std::vector<PlanEntry>& entries) {
    std::array<std::size_t, std::size(allPlanRules)> perRule{};
    std::size_t renamed = 0;
    std::size_t flagged = 0;
    for (const auto& e : entries) {
        ++perRule[static_cast<std::size_t>(e.rule)];
        if (contains(e.note, renamedNote)) ++renamed;
        if (contains(e.note, flagNote)) ++flagged;
    }
    std::vector<std::string> out;
    out.push_back("Plan: " + std::to_string(entries.size()) + " entries (nothing moved)");
    for (PlanRule rule : allPlanRules) {
        out.push_back("  " + std::string(rawText(rule)) + ": " +
                      std::to_string(perRule[static_cast<std::size_t>(rule)]));
    }
    out.push_back("  renamed (name clash): " + std::to_string(renamed));
    out.push_back("  folders flagged (credential-like files inside): " + std::to_string(flagged));
    return out;
}

}  // namespace pallisto
