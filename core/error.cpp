/*
 * Builds the errors of the core: each factory pairs a case with the strings that explain it, and
 * the constructor turns the pair into one English message that `what` and `errorDescription` later
 * hand out. Data runs one way, from a factory's arguments through the payload to `messageFor`,
 * which picks strings by position, so the order a factory stores them in and the order the message
 * reads them in must be changed together. The payload keeps the raw strings, while the text shows
 * them escaped and may cut a long list short.
 */
#include "core/error.h"

#include <cstddef>
#include <utility>

#include "core/text.h"

namespace pallisto {

namespace {

// Lists at most 50 problems, one a line, and sums up the others, so that thousands of them still
// give a readable message. With 52 problems the heading says 52, 50 lines follow and the last line
// reads "...and 2 more"; with exactly 50 there is no such line. The full list stays in the
// payload.
std::string validationMessage(const std::vector<std::string>& problems) {
    const std::size_t n = problems.size();
    std::string text =
        "Validation failed, nothing was moved (" + std::to_string(n) + " problems):\n";
    const std::size_t shown = n < 50 ? n : 50;
    for (std::size_t i = 0; i < shown; ++i) {
        // The heading already ends in a line feed and an item adds none of its own, so the
        // separator goes before every item but the first, and the text does not end in an empty
        // line.
        if (i > 0) text += '\n';
        // Escaped here because this list does not pass through `at`; a raw line feed in a problem
        // would look like another item.
        text += "  - " + escapeForDisplay(problems[i]);
    }
    if (n > 50) text += "\n  ...and " + std::to_string(n - 50) + " more";
    return text;
}

// A payload's text as a message shows it: a name's line feeds and hidden characters escaped,
// so that no name forges a line of a diagnostic.
std::string at(const std::vector<std::string>& payload, std::size_t i) {
    // The constructor is public and takes a payload of any length, so a string that is not there
    // reads as empty text instead of an access past the end.
    return i < payload.size() ? escapeForDisplay(payload[i]) : std::string();
}

std::string messageFor(PallistoError::Case c, const std::vector<std::string>& p) {
    using C = PallistoError::Case;
    // There is no default, so a compiler that checks switches over enums can point out a new case
    // that has no text yet.
    switch (c) {
        case C::notADirectory:
            return "Not a directory: " + at(p, 0);
        case C::openRunBlocksReplace:
            return "The work folder holds a move log with moves in it (" + at(p, 0) +
                   "). Replacing the manifest or plan would break verify and resume. Run undo "
                   "first, or use another --out.";
        case C::outputExists:
            return "Output already exists: " + at(p, 0) + ". Pass --force to replace it.";
        case C::manifestMissing:
            return "No manifest at " + at(p, 0) + ". Run inventory first.";
        case C::manifestInvalid:
            return "Invalid manifest: " + at(p, 0);
        case C::staleManifest:
            return "Manifest does not match the source folder (missing top-level entry: " +
                   at(p, 0) + "). Re-run inventory.";
        case C::cannotReadDevice:
            return "Cannot determine the volume of " + at(p, 0) + ".";
        case C::planMissing:
            return "No plan at " + at(p, 0) + ". Run plan first.";
        case C::planInvalid:
            return "Invalid plan: " + at(p, 0);
        case C::validationFailed:
            return validationMessage(p);
        case C::logExists:
            return "Move log already exists: " + at(p, 0) +
                   ". Use --resume to continue it, or undo first.";
        case C::logMissing:
            return "No move log at " + at(p, 0) + ".";
        case C::logInvalid:
            return "Invalid move log: " + at(p, 0);
        case C::moveFailed:
            // The reason is stored last but shown first: the payload {"a", "b", "disk full"} gives
            // "Move failed (disk full): a -> b" and then the advice.
            return "Move failed (" + at(p, 2) + "): " + at(p, 0) + " -> " + at(p, 1) +
                   ". Fix the cause and run apply --resume.";
        case C::logWriteFailed:
            return "Cannot write the move log: " + at(p, 0);
        case C::rootOnlyOption:
            return at(p, 0) + " only works with --root.";
        case C::modeMismatch:
            // The caller words the whole message. It is still escaped like a name, so a line feed
            // in it does not start a new line.
            return at(p, 0);
        case C::reservedFolderNotDirectory:
            return "Reserved category name is not a real folder (symlink or file): " + at(p, 0) +
                   ". Rename or remove it, then try again.";
        case C::lockFailed:
            return "Cannot lock the work folder: " + at(p, 0);
        case C::cancelled:
            // Promises that nothing was changed, so this case fits only a stop before the first
            // change.
            return "Cancelled. Nothing was changed.";
        case C::destinationInsideSource:
            return "Destination root must not be inside the source folder.";
        case C::outputInsideSource:
            return "Output directory must not be inside the source folder.";
        case C::crossVolume:
            return "Source and destination are on different volumes. Moves must stay on one "
                   "volume.";
        case C::runAlreadyOpen:
            return "A run is already open in this work folder";
        case C::destinationRequired:
            return "--dest is required unless --root is used.";
        case C::rootDestinationMustBeSource:
            return "With --root the destination is the source folder itself; omit --dest or pass "
                   "the same folder.";
        case C::outputInsideDestination:
            return "The work folder must not be inside the destination root (" + at(p, 0) +
                   "): moved items could meet the work files there. Use another --out.";
        case C::exclusiveRenameUnsupported:
            return "The file system of " + at(p, 0) + " " + std::string(exclusiveRenameMissing) +
                   ".";
        case C::logHoldsNoMoves:
            // Unlike `logExists`, this text does not offer undo; the way on is to fix the cause
            // and resume.
            return "A move log with no moves in it already exists: " + at(p, 0) +
                   ". The run stopped before its first move; fix the cause and run apply "
                   "--resume.";
        case C::lockFileMissing:
            return "Cannot lock the work folder: it is on a read-only volume and holds no " +
                   std::string(".lock file (") + at(p, 0) + ").";
        case C::folderNotReal:
            return "Not a real folder (a link or a file): " + at(p, 0) +
                   ". Nothing was moved through it; fix the cause and try again.";
        case C::foreignFolder:
            return "Folder belongs to another user (" + at(p, 1) +
                   "), who could read or delete what is moved into it: " + at(p, 0) +
                   ". Nothing was moved into it.";
        case C::foreignWorkFolder:
            return "The work folder or move log belongs to another user (" + at(p, 1) +
                   "), who could change what is moved: " + at(p, 0) + ". Use one of your own.";
        case C::sharedWorkFolder:
            return "Other users can write to the work folder or move log (owner " + at(p, 1) +
                   ") and could change what is moved: " + at(p, 0) +
                   ". Make it writable by its owner only (chmod go-w).";
    }
    // Reached only by a value that names no case, such as an integer cast to the enum; the message
    // is then empty.
    return {};
}

}  // namespace

// Members are initialized in the order the class declares them, whatever the order written here.
// `message_` is built from `case_` and `payload_`, so it must stay declared after both. The text
// is made once, here, which lets `what` be noexcept and return a pointer that stays valid until
// the error is changed or destroyed.
PallistoError::PallistoError(Case errorCase, std::vector<std::string> payload)
    : case_(errorCase), payload_(std::move(payload)), message_(messageFor(case_, payload_)) {}

using C = PallistoError::Case;

// The braces call the two-argument constructor, which is why that one must not be made explicit.
// As in the factories below, a string is taken by value and moved on.
PallistoError PallistoError::notADirectory(std::string path) {
    return {C::notADirectory, {std::move(path)}};
}
PallistoError PallistoError::openRunBlocksReplace(std::string logPath) {
    return {C::openRunBlocksReplace, {std::move(logPath)}};
}
PallistoError PallistoError::outputExists(std::string path) {
    return {C::outputExists, {std::move(path)}};
}
PallistoError PallistoError::manifestMissing(std::string path) {
    return {C::manifestMissing, {std::move(path)}};
}
PallistoError PallistoError::manifestInvalid(std::string detail) {
    return {C::manifestInvalid, {std::move(detail)}};
}
PallistoError PallistoError::staleManifest(std::string name) {
    return {C::staleManifest, {std::move(name)}};
}
PallistoError PallistoError::cannotReadDevice(std::string path) {
    return {C::cannotReadDevice, {std::move(path)}};
}
PallistoError PallistoError::planMissing(std::string path) {
    return {C::planMissing, {std::move(path)}};
}
PallistoError PallistoError::planInvalid(std::string detail) {
    return {C::planInvalid, {std::move(detail)}};
}
PallistoError PallistoError::validationFailed(std::vector<std::string> problems) {
    return {C::validationFailed, std::move(problems)};
}
PallistoError PallistoError::logExists(std::string path) {
    return {C::logExists, {std::move(path)}};
}
PallistoError PallistoError::logMissing(std::string path) {
    return {C::logMissing, {std::move(path)}};
}
PallistoError PallistoError::logInvalid(std::string detail) {
    return {C::logInvalid, {std::move(detail)}};
}
PallistoError PallistoError::moveFailed(std::string source, std::string destination,
                                        std::string reason) {
    return {C::moveFailed, {std::move(source), std::move(destination), std::move(reason)}};
}
PallistoError PallistoError::logWriteFailed(std::string detail) {
    return {C::logWriteFailed, {std::move(detail)}};
}
PallistoError PallistoError::rootOnlyOption(std::string option) {
    return {C::rootOnlyOption, {std::move(option)}};
}
PallistoError PallistoError::modeMismatch(std::string message) {
    return {C::modeMismatch, {std::move(message)}};
}
PallistoError PallistoError::reservedFolderNotDirectory(std::string path) {
    return {C::reservedFolderNotDirectory, {std::move(path)}};
}
PallistoError PallistoError::lockFailed(std::string detail) {
    return {C::lockFailed, {std::move(detail)}};
}
// The payload is empty because the text is fixed; two such errors compare equal, since only the
// case and the payload are compared.
PallistoError PallistoError::cancelled() {
    return {C::cancelled, {}};
}
PallistoError PallistoError::destinationInsideSource() {
    return {C::destinationInsideSource, {}};
}
PallistoError PallistoError::outputInsideDestination(std::string destinationRoot) {
    return {C::outputInsideDestination, {std::move(destinationRoot)}};
}
PallistoError PallistoError::exclusiveRenameUnsupported(std::string path) {
    return {C::exclusiveRenameUnsupported, {std::move(path)}};
}
PallistoError PallistoError::outputInsideSource() {
    return {C::outputInsideSource, {}};
}
PallistoError PallistoError::crossVolume() {
    return {C::crossVolume, {}};
}
PallistoError PallistoError::runAlreadyOpen() {
    return {C::runAlreadyOpen, {}};
}
PallistoError PallistoError::destinationRequired() {
    return {C::destinationRequired, {}};
}
PallistoError PallistoError::rootDestinationMustBeSource() {
    return {C::rootDestinationMustBeSource, {}};
}
PallistoError PallistoError::logHoldsNoMoves(std::string path) {
    return {C::logHoldsNoMoves, {std::move(path)}};
}
PallistoError PallistoError::lockFileMissing(std::string folder) {
    return {C::lockFileMissing, {std::move(folder)}};
}
PallistoError PallistoError::folderNotReal(std::string path) {
    return {C::folderNotReal, {std::move(path)}};
}
PallistoError PallistoError::foreignFolder(std::string path, std::string owner) {
    return {C::foreignFolder, {std::move(path), std::move(owner)}};
}
PallistoError PallistoError::foreignWorkFolder(std::string path, std::string owner) {
    return {C::foreignWorkFolder, {std::move(path), std::move(owner)}};
}
// Stored as path, then owner, like the two factories above, though the message shows the owner
// first. Both are strings, so swapped arguments would compile and show the path as the owner.
PallistoError PallistoError::sharedWorkFolder(std::string path, std::string owner) {
    return {C::sharedWorkFolder, {std::move(path), std::move(owner)}};
}

}  // namespace pallisto
