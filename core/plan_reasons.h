// The structured view of a plan row: why it is skipped, why it goes where it goes, whether it
// needs the user's attention, and a plain-text summary of a plan.
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes.h"
#include "core/records.h"

namespace pallisto {

// Why a row is skipped. Only `newerThan` carries a day count.
struct SkipReason {
    enum class Case {
        newerThan,
        symlink,
        notRegularFile,
        cannotRead,
        cannotListFolder,
        cannotStat,
        changedWhileRead,
        excluded,
        modifiedTimeUnknown,
        reservedFolder,
        hidden,
        partialDownload,
        stillBeingWritten,
        keptByUser,
        other,
    };

    Case kind = Case::other;
    std::int64_t days = 0;

    static SkipReason newerThan(std::int64_t days) { return {Case::newerThan, days}; }
    friend bool operator==(const SkipReason&, const SkipReason&) = default;
};

// The skip reason of a note such as "skipped: symlink not followed"; `other` when unknown.
SkipReason skipReasonFromNote(std::string_view note);

// One reason shown for a row. `skip` is used by `skipped`; `text` by `duplicateOf` (the
// keeper's name) and `renamed` (the new name).
struct PlanReason {
    enum class Case {
        skipped,
        duplicateOf,
        renamed,
        credentialName,
        credentialContent,
        duplicateOfExisting,
        folderReview,
        wholeFolder,
        containsCredentialFiles,
        byFileType,
        noMatchingType,
    };

    Case kind = Case::noMatchingType;
    SkipReason skip;
    std::string text;

    static PlanReason skipped(SkipReason reason) { return {Case::skipped, reason, {}}; }
    static PlanReason duplicateOf(std::string name) {
        return {Case::duplicateOf, {}, std::move(name)};
    }
    static PlanReason renamed(std::string to) { return {Case::renamed, {}, std::move(to)}; }
    static PlanReason of(Case kind) { return {kind, {}, {}}; }
    friend bool operator==(const PlanReason&, const PlanReason&) = default;
};

namespace PlanSummary {

// The note part that marks a folder holding credential-like files.
inline constexpr std::string_view flagNote = PlanNote::containsCredentialFiles;

// The figures of the lines below, gathered a row at a time.
class Counts {
  public:
    void add(const PlanEntry& entry);
    // Nine lines: the entry count, one count per rule, renamed rows, flagged folders.
    std::vector<std::string> lines() const;

  private:
    std::size_t entries_ = 0;
    std::array<std::size_t, std::size(allPlanRules)> perRule_{};
    std::size_t renamed_ = 0;
    std::size_t flagged_ = 0;
};

// The lines of Counts over all the entries.
std::vector<std::string> lines(const std::vector<PlanEntry>& entries);

}  // namespace PlanSummary

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, SkipReason::Case value);
std::ostream& operator<<(std::ostream& out, PlanReason::Case value);

}  // namespace pallisto
