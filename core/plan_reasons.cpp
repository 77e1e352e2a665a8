/*
 * Reads the meaning of a plan row back out of its rule and its note, and counts rows for the
 * summary. Matching rests on the constants that hold the note wording; a skip note that fits none
 * of them becomes `other` instead of an error. reasons puts the reading of the rule first and adds
 * what else the note says, and needsAttention only filters that list. Counts takes one row at a
 * time, so a summary needs no full list of entries.
 */
#include "core/plan_reasons.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/numbers.h"
#include "core/paths.h"

namespace pallisto {

namespace {

using Skip = SkipReason::Case;

// The lookup compares with the output of SkipNote::reasonOf, so each text has to be in that form.
// The size must match the number of pairs: a larger one would add a pair with an empty text, which
// an empty reason would match.
constexpr std::array<std::pair<std::string_view, Skip>, 13> skipTexts = {{
    {SkipNote::reasonOf(SkipNote::symlink), Skip::symlink},
    {SkipNote::reasonOf(SkipNote::notRegular), Skip::notRegularFile},
    {SkipNote::reasonOf(SkipNote::cannotRead), Skip::cannotRead},
    {SkipNote::reasonOf(SkipNote::cannotList), Skip::cannotListFolder},
    {SkipNote::reasonOf(SkipNote::cannotStat), Skip::cannotStat},
    {SkipNote::reasonOf(SkipNote::changedWhileRead), Skip::changedWhileRead},
    {RootSkipText::excluded, Skip::excluded},
    {SkipNote::reasonOf(PlanNote::modifiedTimeUnknown), Skip::modifiedTimeUnknown},
    {RootSkipText::reservedFolder, Skip::reservedFolder},
    {RootSkipText::hidden, Skip::hidden},
    {RootSkipText::partialDownload, Skip::partialDownload},
    {SkipNote::reasonOf(PlanNote::stillBeingWritten), Skip::stillBeingWritten},
    {PlanNote::keptInPlace, Skip::keptByUser},
}};

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The first space-separated piece of a text (runs of spaces count as one separator).
std::string_view firstPiece(std::string_view text) {
    // With "  30 days" start is 2 and the result is "30"; without a later space, find gives npos
    // and substr runs to the end.
    const auto start = text.find_first_not_of(' ');
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return text.substr(0, text.find(' '));
}

// The keeper's name in the rest of a note after "duplicate of ". A name may hold "; " itself,
// so only the note parts the planner writes after it are taken off its end.
std::string_view keeperName(std::string_view rest) {
    constexpr std::string_view separator = "; ";
    // Each cut starts another round, because the parts may come in either order. For "a; b.txt"
    // followed by renamed and then containsCredentialFiles, round one cuts the last part, round
    // two cuts renamed, and round three finds nothing and leaves "a; b.txt".
    for (bool cut = true; cut;) {
        cut = false;
        for (const std::string_view part : {PlanNote::renamed, PlanNote::containsCredentialFiles}) {
            // The strict comparison leaves at least one character of the name.
            if (rest.size() > part.size() + separator.size() && rest.ends_with(part) &&
                rest.substr(0, rest.size() - part.size()).ends_with(separator)) {
                rest.remove_suffix(part.size() + separator.size());
                cut = true;
            }
        }
    }
    return rest;
}

// A hand-edited note may end right after these words.
constexpr std::string_view existingMark =
    PlanNote::duplicateOfExisting.substr(0, PlanNote::duplicateOfExisting.size() - 1);

}  // namespace

SkipReason skipReasonFromNote(std::string_view note) {
    note = SkipNote::reasonOf(note);
    for (const auto& [text, kind] : skipTexts) {
        if (note == text) return {kind, 0};
    }
    if (note.starts_with(PlanNote::newerThanText)) {
        // A count that is missing or not a number falls through to `other`. firstPiece skips
        // leading spaces, so it does not matter whether the constant ends with one.
        if (const auto days = parseInt64(firstPiece(note.substr(PlanNote::newerThanText.size()))))
            return SkipReason::newerThan(*days);
    }
    return {Skip::other, 0};
}

std::vector<PlanReason> PlanEntry::reasons() const {
    using R = PlanReason::Case;
    std::vector<PlanReason> out;
    switch (rule) {
        case PlanRule::credential:
            out.push_back(PlanReason::of(contains(note, PlanNote::credentialContent)
                                             ? R::credentialContent
                                             : R::credentialName));
            break;
        case PlanRule::duplicate: {
            constexpr std::string_view of = PlanNote::duplicateOf;
            // Tested first, so a note that holds both wordings counts as duplicateOfExisting and
            // names no keeper.
            if (contains(note, existingMark)) {
                out.push_back(PlanReason::of(R::duplicateOfExisting));
            } else if (const auto at = note.find(of); at != std::string::npos) {
                const std::string_view rest = std::string_view(note).substr(at + of.size());
                out.push_back(PlanReason::duplicateOf(std::string(keeperName(rest))));
            } else {
                out.push_back(PlanReason::duplicateOf({}));
            }
            break;
        }
        case PlanRule::folder:
            out.push_back(PlanReason::of(contains(note, PlanNote::review) ? R::folderReview
                                                                          : R::wholeFolder));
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
    // The new name is taken from the destination, not from the note, so it follows a later change
    // of the row.
    if (contains(note, PlanNote::renamed))
        out.push_back(PlanReason::renamed(std::string(lastComponent(destination))));
    return out;
}

// One listed reason is enough: a byExtension row that was also renamed counts through renamed,
// although byFileType alone would not. Skipped rows count whatever their reason, those kept in
// place included.
bool PlanEntry::needsAttention() const {
    using R = PlanReason::Case;
    const auto all = reasons();
    return std::any_of(all.begin(), all.end(), [](const PlanReason& r) {
        return r.kind == R::skipped || r.kind == R::renamed || r.kind == R::folderReview ||
               r.kind == R::containsCredentialFiles;
    });
}

// A row raises one perRule_ cell, but may raise renamed_, flagged_, both or neither, so those two
// overlap with the rule counts.
void PlanSummary::Counts::add(const PlanEntry& entry) {
    ++entries_;
    ++perRule_[static_cast<std::size_t>(entry.rule)];
    if (contains(entry.note, PlanNote::renamed)) ++renamed_;
    if (contains(entry.note, flagNote)) ++flagged_;
}

std::vector<std::string> PlanSummary::Counts::lines() const {
    std::vector<std::string> out;
    out.push_back("Plan: " + std::to_string(entries_) + " entries (nothing moved)");
    // Rules without rows are printed too, with 0, so the number of lines does not depend on the
    // plan.
    for (PlanRule rule : allPlanRules) {
        out.push_back("  " + std::string(rawText(rule)) + ": " +
                      std::to_string(perRule_[static_cast<std::size_t>(rule)]));
    }
    out.push_back("  renamed (name clash): " + std::to_string(renamed_));
    out.push_back("  folders flagged (credential-like files inside): " + std::to_string(flagged_));
    return out;
}

std::vector<std::string> PlanSummary::lines(const std::vector<PlanEntry>& entries) {
    Counts counts;
    for (const auto& e : entries) counts.add(e);
    return counts.lines();
}

}  // namespace pallisto
