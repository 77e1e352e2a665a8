/*
 * Sorts plan rows into those an unattended batch may move and those that stay, and writes each
 * refusal into the row itself. The manifest is folded into one newest time per top-level name,
 * from which settlingNames and settledAt draw their answers. The caller turns such findings into
 * facts for keepReason, and keep stores the reason as note text that reasonOf can later read back.
 * Nothing is remembered between calls, so settlingNames and settledAt agree only when given the
 * same manifest, settle time and now.
 */
#include "core/auto_policy.h"

#include <map>
#include <ostream>

#include "core/manifest_file.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/rules.h"
#include "core/timestamp.h"

namespace pallisto {

namespace {

bool noteHas(const PlanEntry& row, std::string_view part) {
    return row.note.find(part) != std::string::npos;
}

// The newest modification time of each top-level item and everything below it; nothing for an
// item with any time unknown.
std::map<std::string, std::optional<TimePoint>> newestTimes(const std::string& manifestURL) {
    std::map<std::string, std::optional<TimePoint>> newest;
    // Kept apart from the times because an empty slot also means "no time seen yet": a later
    // readable time would fill it and hide the unknown one.
    std::map<std::string, bool> unknown;
    ManifestFile::scanFile(manifestURL, [&](const ManifestFile::RowView& row) {
        // Without a slash, find gives npos and substr takes the whole path, so "a" and "a/b/c"
        // both count towards "a".
        const std::string top(row.path.substr(0, row.path.find('/')));
        const auto time = parseManifestTimestamp(row.mtime);
        auto& slot = newest[top];
        if (!time) {
            unknown[top] = true;
        } else if (!slot || *time > *slot) {
            slot = *time;
        }
    });
    for (const auto& [name, isUnknown] : unknown)
        if (isUnknown) newest[name] = std::nullopt;
    return newest;
}

}  // namespace

// reasonOf compares notes with these exact words, so they must stay distinct, and rewording one
// makes notes already written with it unrecognised.
std::string_view english(AutoKeep reason) {
    switch (reason) {
        case AutoKeep::keptByUser:
            return "kept in place in an earlier review";
        case AutoKeep::settling:
            return "changed within the settle time";
        case AutoKeep::credential:
            return "credential-like";
        case AutoKeep::duplicate:
            return "duplicate";
        case AutoKeep::folder:
            return "folder";
        case AutoKeep::renamed:
            return "renamed to avoid a name clash";
        case AutoKeep::problem:
            return "validation problem";
    }
    return "";
}

// The first match wins: a duplicate that is still settling is reported as settling.
std::optional<AutoKeep> AutoPolicy::keepReason(const PlanEntry& row, const AutoRowFacts& facts) {
    if (row.rule == PlanRule::skipped) return std::nullopt;
    if (facts.keptBefore) return AutoKeep::keptByUser;
    if (facts.settling) return AutoKeep::settling;
    // The rule alone is not enough: a row planned under another rule can still carry a credential
    // note or name.
    if (row.rule == PlanRule::credential || noteHas(row, PlanNote::containsCredentialFiles) ||
        noteHas(row, PlanNote::credentialContent) ||
        Rules::isCredentialLike(lastComponent(row.source)))
        return AutoKeep::credential;
    if (row.rule == PlanRule::duplicate) return AutoKeep::duplicate;
    if (row.rule == PlanRule::folder || facts.isFolder) return AutoKeep::folder;
    if (noteHas(row, PlanNote::renamed)) return AutoKeep::renamed;
    if (facts.hasProblem) return AutoKeep::problem;
    return std::nullopt;
}

// The skipped rule makes keepReason pass over the row from then on, so a second run of the policy
// leaves the first reason standing.
PlanEntry AutoPolicy::keep(const PlanEntry& row, AutoKeep reason) {
    PlanEntry kept = row;
    kept.destination.clear();
    kept.rule = PlanRule::skipped;
    kept.note = std::string(notePrefix) + std::string(english(reason));
    return kept;
}

std::optional<AutoKeep> AutoPolicy::reasonOf(const PlanEntry& row) {
    if (row.rule != PlanRule::skipped || !row.note.starts_with(notePrefix)) return std::nullopt;
    const std::string_view text = std::string_view(row.note).substr(notePrefix.size());
    for (const AutoKeep reason : allAutoKeeps)
        if (english(reason) == text) return reason;
    return std::nullopt;
}

std::set<std::string> AutoPolicy::settlingNames(const std::string& manifestURL,
                                                std::chrono::seconds settle, TimePoint now) {
    std::set<std::string> names;
    // The bound is strict: with now at 1000 s and settle at 120 s, a time of 880 has settled and
    // 881 has not. Times in the future count as settling.
    for (const auto& [name, newest] : newestTimes(manifestURL))
        if (!newest || *newest > now - settle) names.insert(name);
    return names;
}

std::optional<TimePoint> AutoPolicy::settledAt(const std::string& manifestURL,
                                               std::chrono::seconds settle, TimePoint now) {
    std::optional<TimePoint> earliest;
    for (const auto& [name, newest] : newestTimes(manifestURL)) {
        // With the same figures, newest times of 900 and 950 settle at 1020 and 1070, and 1020 is
        // returned. The result always lies after now.
        if (newest && *newest > now - settle && (!earliest || *newest + settle < *earliest))
            earliest = *newest + settle;
    }
    return earliest;
}

std::ostream& operator<<(std::ostream& out, AutoKeep value) {
    switch (value) {
        case AutoKeep::keptByUser:
            return out << "keptByUser";
        case AutoKeep::settling:
            return out << "settling";
        case AutoKeep::credential:
            return out << "credential";
        case AutoKeep::duplicate:
            return out << "duplicate";
        case AutoKeep::folder:
            return out << "folder";
        case AutoKeep::renamed:
            return out << "renamed";
        case AutoKeep::problem:
            return out << "problem";
    }
    return out;
}

}  // namespace pallisto
