// The names of the core's enumeration cases, in declaration order.
#include <ostream>
#include <string_view>

#include "core/error.h"
#include "core/hash_pool.h"
#include "core/plan_edit.h"
#include "core/plan_reasons.h"
#include "core/plan_validator.h"
#include "core/records.h"
#include "core/session.h"
#include "core/setup_check.h"
#include "core/undo.h"
#include "core/update_policy.h"
#include "core/verify.h"

namespace pallisto {

namespace {

// The name at the case's position in declaration order. `last` is the enumeration's last case:
// a case added before it without a name does not compile. A value outside the enumeration is
// printed by number.
template <auto last, typename Enum, std::size_t N>
std::ostream& printCase(std::ostream& out, Enum value, const std::string_view (&names)[N]) {
    static_assert(static_cast<std::size_t>(last) + 1 == N, "a case has no name");
    const auto index = static_cast<std::size_t>(value);
    if (index < N) return out << names[index];
    return out << "case " << index;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, EntryKind value) {
    static constexpr std::string_view names[] = {"file",  "dir",        "symlink",
                                                 "other", "unreadable", "skipped"};
    return printCase<EntryKind::skipped>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, PlanRule value) {
    static constexpr std::string_view names[] = {"credential",  "duplicate", "folder",
                                                 "byExtension", "other",     "skipped"};
    return printCase<PlanRule::skipped>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, Category value) {
    static constexpr std::string_view names[] = {"dmg",   "pkg", "zip",  "doc",
                                                 "media", "app", "other"};
    return printCase<Category::other>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, RunMode value) {
    static constexpr std::string_view names[] = {"normal", "root"};
    return printCase<RunMode::root>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, PallistoError::Case value) {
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
                                                 "exclusiveRenameUnsupported"};
    return printCase<PallistoError::Case::exclusiveRenameUnsupported>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, HashResult::Outcome value) {
    static constexpr std::string_view names[] = {"hashed",     "openFailed", "statFailed",
                                                 "notRegular", "readFailed", "dropped"};
    return printCase<HashResult::Outcome::dropped>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, UnrelatedReason value) {
    static constexpr std::string_view names[] = {
        "manifestUnreadable", "previousWasInPlace", "previousWasNotInPlace", "itemsNotInFolder",
        "logWithoutPlan",     "planUnreadable",     "differentSource",       "differentDestination",
        "logUnreadable",      "logNotFromPlan"};
    return printCase<UnrelatedReason::logNotFromPlan>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, SessionState::Case value) {
    static constexpr std::string_view names[] = {"planned", "applied", "unrelated", "fresh",
                                                 "scanned"};
    return printCase<SessionState::Case::scanned>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, SetupIssue value) {
    static constexpr std::string_view names[] = {
        "sourceNotAFolder",       "destinationInsideSource",     "differentVolume",
        "workFolderInsideSource", "workFolderInsideDestination", "cannotRenameExclusively"};
    return printCase<SetupIssue::cannotRenameExclusively>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, VerifyIssue value) {
    static constexpr std::string_view names[] = {
        "notInManifest",  "notAtDestination", "goneEverywhere", "extraInSource", "sizeDiffers",
        "logHashDiffers", "hashDiffers",      "unreadable",     "kindDiffers"};
    return printCase<VerifyIssue::kindDiffers>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, VerifyProblem::Kind value) {
    static constexpr std::string_view names[] = {"missing", "mismatch", "extra"};
    return printCase<VerifyProblem::Kind::extra>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, UndoSkipKind::Case value) {
    static constexpr std::string_view names[] = {"failed", "destinationMissing", "sourceExists",
                                                 "sourceFolderMissing"};
    return printCase<UndoSkipKind::Case::sourceFolderMissing>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, SubfolderProblem value) {
    static constexpr std::string_view names[] = {
        "empty", "invalid", "badCharacters", "startsWithDot", "edgeSpace", "tooLong", "reserved"};
    return printCase<SubfolderProblem::reserved>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, SkipReason::Case value) {
    static constexpr std::string_view names[] = {"newerThan",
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
    return printCase<SkipReason::Case::other>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, PlanReason::Case value) {
    static constexpr std::string_view names[] = {
        "skipped",        "duplicateOf",       "renamed",
        "credentialName", "credentialContent", "duplicateOfExisting",
        "folderReview",   "wholeFolder",       "containsCredentialFiles",
        "byFileType",     "noMatchingType"};
    return printCase<PlanReason::Case::noMatchingType>(out, value, names);
}

std::ostream& operator<<(std::ostream& out, PlanProblemCode::Case value) {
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
                                                 "skippedRowHasDestination",
                                                 "pathsNotAbsolute",
                                                 "notInManifest",
                                                 "logDestinationDiffers",
                                                 "sourceGoneDestinationDiffers",
                                                 "sourceMissing",
                                                 "typeChanged",
                                                 "sizeChanged",
                                                 "modifiedChanged",
                                                 "hashDiffers"};
    return printCase<PlanProblemCode::Case::hashDiffers>(out, value, names);
}

std::ostream& UpdatePolicy::operator<<(std::ostream& out, UpdatePolicy::Check value) {
    static constexpr std::string_view names[] = {"userInitiated", "scheduled", "probe"};
    return printCase<UpdatePolicy::Check::probe>(out, value, names);
}

std::ostream& UpdatePolicy::operator<<(std::ostream& out, UpdatePolicy::CheckDecision value) {
    static constexpr std::string_view names[] = {"allow", "refuseNotUserInitiated",
                                                 "refuseWhileWorking"};
    return printCase<UpdatePolicy::CheckDecision::refuseWhileWorking>(out, value, names);
}

std::ostream& UpdatePolicy::operator<<(std::ostream& out, UpdatePolicy::RelaunchDecision value) {
    static constexpr std::string_view names[] = {"now", "postpone", "refuse"};
    return printCase<UpdatePolicy::RelaunchDecision::refuse>(out, value, names);
}

}  // namespace pallisto
