// The names of the core's enumeration cases, in declaration order.
#include "core/case_names.h"

#include <ostream>
#include <string_view>

namespace pallisto {

namespace {

// The name at the case's position in declaration order. `last` is the enumeration's last case:
// a case added before it without a name does not compile. A value outside the enumeration has
// no name.
template <auto last, typename Enum, std::size_t N>
std::string_view nameAt(Enum value, const std::string_view (&names)[N]) {
    // Only the count is checked, through the position of `last`: `EntryKind::skipped` at position
    // 5 calls for exactly 6 names. Two names in swapped order still compile, so the order of each
    // table has to be kept by hand. A case appended after `last` is noticed only once the template
    // argument at the call names the new case.
    static_assert(static_cast<std::size_t>(last) + 1 == N, "a case has no name");
    // The cast to an unsigned type turns a negative value into a very large index, so the one
    // comparison with N covers both ends of the range.
    const auto index = static_cast<std::size_t>(value);
    // The range test comes before the array is read, so a stray value never indexes past the
    // table. The views point at string literals, which live as long as the program, so a caller
    // may keep the result.
    return index < N ? names[index] : std::string_view();
}

// The case's name, or its number for a value outside the enumeration.
template <typename Enum>
std::ostream& printCase(std::ostream& out, Enum value) {
    // The type `Enum` picks the overload. Argument-dependent lookup does not reach the overloads
    // for the enumerations inside `UpdatePolicy`, because they stand in the enclosing namespace;
    // they are found since the header declares them ahead of this template.
    const std::string_view name = caseName(value);
    // No table below holds an empty string, so an empty name can only mean a value beyond its
    // table.
    if (!name.empty()) return out << name;
    // The cast is needed: streaming `value` itself would pick the enumeration's own operator,
    // which calls this function again without end. An `EntryKind` holding 9 prints as "case 9".
    return out << "case " << static_cast<std::size_t>(value);
}

}  // namespace

// The value is used as a position: 0 gives "file", 2 gives "symlink", 5 gives "skipped", and 6 or
// more gives an empty view.
std::string_view caseName(EntryKind value) {
    // The table is a compile-time constant shared by all calls. A new case needs its name at the
    // same position here as in the enumeration, otherwise the names after it shift by one.
    static constexpr std::string_view names[] = {"file",  "dir",        "symlink",
                                                 "other", "unreadable", "skipped"};
    // `last` is the one template argument written out; the enumeration type and the table's length
    // are deduced from the call, so no length has to be kept up to date.
    return nameAt<EntryKind::skipped>(value, names);
}

// "other" and "skipped" are names of `EntryKind` cases too, but "other" is at position 4 here and
// 3 there. A bare name does not tell which enumeration it came from.
std::string_view caseName(PlanRule value) {
    static constexpr std::string_view names[] = {"credential",  "duplicate", "folder",
                                                 "byExtension", "other",     "skipped"};
    return nameAt<PlanRule::skipped>(value, names);
}

// "other" closes this table at position 6, so a new category placed before it moves it to 7, and
// the build fails until the table has 8 names.
std::string_view caseName(Category value) {
    static constexpr std::string_view names[] = {"dmg",   "pkg", "zip",  "doc",
                                                 "media", "app", "other"};
    return nameAt<Category::other>(value, names);
}

// With two names, the values 0 and 1 are covered; 2 already yields an empty view.
std::string_view caseName(RunMode value) {
    static constexpr std::string_view names[] = {"normal", "root"};
    return nameAt<RunMode::root>(value, names);
}

// The longest table, with 34 names for positions 0 to 33. The length check shows that a name is
// missing but not where, so compare the table with the enumeration case by case after a change;
// "cancelled", for example, belongs at 19.
std::string_view caseName(PallistoError::Case value) {
    static constexpr std::string_view names[] = {"notADirectory",
                                                 "openRunBlocksReplace",
                                                 "outputExists",
                                                 "manifestMissing",
                                                 "manifestInvalid",
                                                 "staleManifest",
                                                 "cannotReadDevice",
                                                 "planMissing",
                                                 "planInvalid",
                                                 "validationFailed",
                                                 "logExists",
                                                 "logMissing",
                                                 "logInvalid",
                                                 "moveFailed",
                                                 "logWriteFailed",
                                                 "rootOnlyOption",
                                                 "modeMismatch",
                                                 "reservedFolderNotDirectory",
                                                 "lockFailed",
                                                 "cancelled",
                                                 "destinationInsideSource",
                                                 "outputInsideSource",
                                                 "crossVolume",
                                                 "runAlreadyOpen",
                                                 "destinationRequired",
                                                 "rootDestinationMustBeSource",
                                                 "outputInsideDestination",
                                                 "exclusiveRenameUnsupported",
                                                 "logHoldsNoMoves",
                                                 "lockFileMissing",
                                                 "folderNotReal",
                                                 "foreignFolder",
                                                 "foreignWorkFolder",
                                                 "sharedWorkFolder"};
    return nameAt<PallistoError::Case::sharedWorkFolder>(value, names);
}

// "changed" at position 6 is the last of 7 names, and the failures stand between it and "hashed"
// at 0.
std::string_view caseName(HashResult::Outcome value) {
    static constexpr std::string_view names[] = {
        "hashed", "openFailed", "statFailed", "notRegular", "readFailed", "dropped", "changed"};
    return nameAt<HashResult::Outcome::changed>(value, names);
}

// The table is laid out in rows of four but read straight through: "logWithoutPlan", first in the
// second row, is position 4, and "logNotFromPlan" is 9.
std::string_view caseName(UnrelatedReason value) {
    static constexpr std::string_view names[] = {
        "manifestUnreadable", "previousWasInPlace", "previousWasNotInPlace", "itemsNotInFolder",
        "logWithoutPlan",     "planUnreadable",     "differentSource",       "differentDestination",
        "logUnreadable",      "logNotFromPlan"};
    return nameAt<UnrelatedReason::logNotFromPlan>(value, names);
}

// The order is that of the declaration, not of a session's progress: "scanned" comes last, at
// position 4, after "applied" at 1. Sorting the names would attach them to the wrong cases.
std::string_view caseName(SessionState::Case value) {
    static constexpr std::string_view names[] = {"planned", "applied", "unrelated", "fresh",
                                                 "scanned"};
    return nameAt<SessionState::Case::scanned>(value, names);
}

// "destinationInsideSource" is position 1 here and 20 in `PallistoError::Case`. The number means
// nothing without its type, so a value must not be cast from one enumeration to the other.
std::string_view caseName(SetupIssue value) {
    static constexpr std::string_view names[] = {"sourceNotAFolder",
                                                 "destinationInsideSource",
                                                 "differentVolume",
                                                 "workFolderInsideSource",
                                                 "workFolderInsideDestination",
                                                 "cannotRenameExclusively",
                                                 "workFolderCannotRenameExclusively"};
    return nameAt<SetupIssue::workFolderCannotRenameExclusively>(value, names);
}

// Five names for positions 0 to 4; the printed form of a value 5 would be "case 5".
std::string_view caseName(RiskyFolder value) {
    static constexpr std::string_view names[] = {"fileSystemRoot", "system", "home", "mountRoot",
                                                 "project"};
    return nameAt<RiskyFolder::project>(value, names);
}

// Ten names, read row by row: "sizeDiffers" is position 4 and "changedWhileRead" is 9.
// `SkipReason::Case` has "changedWhileRead" as well, at position 6.
std::string_view caseName(VerifyIssue value) {
    static constexpr std::string_view names[] = {
        "notInManifest", "notAtDestination", "goneEverywhere", "extraInSource",
        "sizeDiffers",   "logHashDiffers",   "hashDiffers",    "unreadable",
        "kindDiffers",   "changedWhileRead"};
    return nameAt<VerifyIssue::changedWhileRead>(value, names);
}

// The coarser set of three beside `VerifyIssue`; the two are separate types, so overload
// resolution keeps their tables apart.
std::string_view caseName(VerifyProblem::Kind value) {
    static constexpr std::string_view names[] = {"missing", "mismatch", "extra"};
    return nameAt<VerifyProblem::Kind::extra>(value, names);
}

// "failed" is position 0, so a value-initialized case reads as "failed" and not as an empty name.
std::string_view caseName(UndoSkipKind::Case value) {
    static constexpr std::string_view names[] = {"failed",
                                                 "destinationMissing",
                                                 "sourceExists",
                                                 "sourceFolderMissing",
                                                 "missingAtBothPlaces",
                                                 "notAsLogged"};
    return nameAt<UndoSkipKind::Case::notAsLogged>(value, names);
}

// "empty" is the name of the case at position 0, not an empty name, so `printCase` prints the word
// and does not fall back to the number.
std::string_view caseName(SubfolderProblem value) {
    static constexpr std::string_view names[] = {"empty",         "invalid",   "badCharacters",
                                                 "startsWithDot", "edgeSpace", "controlCharacters",
                                                 "tooLong",       "reserved"};
    return nameAt<SubfolderProblem::reserved>(value, names);
}

// Fifteen names in rows of three: "excluded" opens the third row's second place at 7, and "other"
// stands alone in meaning at the end, position 14.
std::string_view caseName(SkipReason::Case value) {
    static constexpr std::string_view names[] = {
        "newerThan",         "symlink",          "notRegularFile",
        "cannotRead",        "cannotListFolder", "cannotStat",
        "changedWhileRead",  "excluded",         "modifiedTimeUnknown",
        "reservedFolder",    "hidden",           "partialDownload",
        "stillBeingWritten", "keptByUser",       "other"};
    return nameAt<SkipReason::Case::other>(value, names);
}

// "skipped" is position 0 here but 5 in both `EntryKind` and `PlanRule`, so equal names do not
// imply equal numbers.
std::string_view caseName(PlanReason::Case value) {
    static constexpr std::string_view names[] = {
        "skipped",        "duplicateOf",       "renamed",
        "credentialName", "credentialContent", "duplicateOfExisting",
        "folderReview",   "wholeFolder",       "containsCredentialFiles",
        "byFileType",     "noMatchingType"};
    return nameAt<PlanReason::Case::noMatchingType>(value, names);
}

// Twenty-seven names, one a line, so a case's position is its line's distance from the first:
// "multipleSourceFolders" is 0 and "sourceNamedTwice" is 26.
std::string_view caseName(PlanProblemCode::Case value) {
    static constexpr std::string_view names[] = {"multipleSourceFolders",
                                                 "manifestSkipped",
                                                 "destinationExists",
                                                 "duplicateDestination",
                                                 "nestedDestination",
                                                 "notInReservedFolder",
                                                 "reservedNotRealFolder",
                                                 "insideSource",
                                                 "parentNotFolder",
                                                 "differentVolume",
                                                 "volumeUnknown",
                                                 "foreignOwner",
                                                 "bindMountedDestination",
                                                 "stickySourceOwner",
                                                 "skippedRowHasDestination",
                                                 "pathsNotAbsolute",
                                                 "notInManifest",
                                                 "logDestinationDiffers",
                                                 "sourceGoneDestinationDiffers",
                                                 "sourceMissing",
                                                 "typeChanged",
                                                 "sizeChanged",
                                                 "modifiedChanged",
                                                 "hashDiffers",
                                                 "notInSourceFolder",
                                                 "sourceIsMountPoint",
                                                 "sourceNamedTwice"};
    return nameAt<PlanProblemCode::Case::sourceNamedTwice>(value, names);
}

// This table and the next two hold three names each, so the length check cannot tell them apart; a
// table pasted into the wrong overload would still compile.
std::string_view caseName(UpdatePolicy::Check value) {
    static constexpr std::string_view names[] = {"userInitiated", "scheduled", "probe"};
    return nameAt<UpdatePolicy::Check::probe>(value, names);
}

// "allow" is position 0, so a zero value reads as permission, and both refusals follow it at 1 and
// 2.
std::string_view caseName(UpdatePolicy::CheckDecision value) {
    static constexpr std::string_view names[] = {"allow", "refuseNotUserInitiated",
                                                 "refuseWhileWorking"};
    return nameAt<UpdatePolicy::CheckDecision::refuseWhileWorking>(value, names);
}

// Position 0 is "now" and the last, 2, is "refuse"; 3 or more has no name.
std::string_view caseName(UpdatePolicy::RelaunchDecision value) {
    static constexpr std::string_view names[] = {"now", "postpone", "refuse"};
    return nameAt<UpdatePolicy::RelaunchDecision::refuse>(value, names);
}

// This operator and those below only forward to `printCase`, where the parameter's type selects
// the table. Returning the stream lets the call be chained.
std::ostream& operator<<(std::ostream& out, EntryKind value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, PlanRule value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, Category value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, RunMode value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, PallistoError::Case value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, HashResult::Outcome value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, UnrelatedReason value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, SessionState::Case value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, SetupIssue value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, RiskyFolder value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, VerifyIssue value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, VerifyProblem::Kind value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, UndoSkipKind::Case value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, SubfolderProblem value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, SkipReason::Case value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, PlanReason::Case value) {
    return printCase(out, value);
}
std::ostream& operator<<(std::ostream& out, PlanProblemCode::Case value) {
    return printCase(out, value);
}
// The last three operators are defined inside `UpdatePolicy`, the namespace of their enumerations,
// because argument-dependent lookup searches there. That lets code in other namespaces stream
// these values without a using-declaration.
std::ostream& UpdatePolicy::operator<<(std::ostream& out, UpdatePolicy::Check value) {
    return printCase(out, value);
}
std::ostream& UpdatePolicy::operator<<(std::ostream& out, UpdatePolicy::CheckDecision value) {
    return printCase(out, value);
}
std::ostream& UpdatePolicy::operator<<(std::ostream& out, UpdatePolicy::RelaunchDecision value) {
    return printCase(out, value);
}

}  // namespace pallisto
