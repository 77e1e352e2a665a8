// Every note text the work files carry, each written once: the inventory, the planner and plan
// editing write these, and the plan rows' reasons are read back from the same texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pallisto {

// Notes of entries and rows that stay where they are.
namespace SkipNote {
inline constexpr std::string_view prefix = "skipped: ";
inline constexpr std::string_view cannotStat = "skipped: cannot stat";
inline constexpr std::string_view cannotList = "skipped: cannot list directory";
inline constexpr std::string_view cannotRead = "skipped: cannot read file";
// A file cut short, grown or rewritten while it was hashed: no digest was ever its content.
inline constexpr std::string_view changedWhileRead = "skipped: changed while it was read";
inline constexpr std::string_view symlink = "skipped: symlink not followed";
inline constexpr std::string_view notRegular = "skipped: not a regular file";
// A top-level folder holding names that are not valid UTF-8: moving it would move what the work
// files cannot name, so it is recorded as one skipped entry with nothing beneath it.
inline constexpr std::string_view unrepresentableInside = "skipped: holds names that are not UTF-8";

// The reason a skip note gives, after the prefix.
constexpr std::string_view reasonOf(std::string_view note) {
    return note.starts_with(prefix) ? note.substr(prefix.size()) : note;
}
// The note for a reason.
inline std::string forReason(std::string_view reason) {
    return std::string(prefix) + std::string(reason);
}
}  // namespace SkipNote

// Note parts the planner writes.
namespace PlanNote {
inline constexpr std::string_view excluded = "skipped: excluded by option";
inline constexpr std::string_view modifiedTimeUnknown = "skipped: modified time unknown";
// "skipped: newer than N days"
inline constexpr std::string_view newerThanText = "newer than ";
inline constexpr std::string_view review = "review";
inline constexpr std::string_view credentialContent = "credential-like content";
inline constexpr std::string_view duplicateOf = "duplicate of ";
inline constexpr std::string_view duplicateOfExisting = "duplicate of existing ";
inline constexpr std::string_view renamed = "renamed: name clash";
// The part that marks a folder holding credential-like files.
inline constexpr std::string_view containsCredentialFiles = "contains credential-like files";
// The reason of a row the user keeps in place (written after SkipNote::prefix).
inline constexpr std::string_view keptInPlace = "kept in place by user";
// A top-level item a download, a recent change or an open writer shows to be still being written.
inline constexpr std::string_view stillBeingWritten = "skipped: still being written";

std::string newerThan(std::int64_t days);
}  // namespace PlanNote

// Root-mode reason texts for top-level items, in the order the rules are tested (written after
// SkipNote::prefix).
namespace RootSkipText {
inline constexpr std::string_view excluded = SkipNote::reasonOf(PlanNote::excluded);
inline constexpr std::string_view reservedFolder = "reserved category folder";
inline constexpr std::string_view hidden = "hidden";
inline constexpr std::string_view partialDownload = "partial download";
}  // namespace RootSkipText

// Note parts and details joined into one field, in order, by "; ".
std::string joinNoteParts(const std::vector<std::string>& parts);

}  // namespace pallisto
