/*
 * Pins down the exact text, the enum position and the equality of the errors that PallistoError's
 * factory functions build. One table pairs each error with its full message, and its row order
 * doubles as a check of the enum order. The other tests cover what a table of plain values cannot:
 * the cut-off in long problem lists, the escaping of names, and which parts of an error equality
 * looks at. The errors are only built and inspected, never thrown, so the tests share no state and
 * can run in any order.
 */
#include "core/error.h"

#include <gtest/gtest.h>

namespace pallisto {
namespace {

using E = PallistoError;

struct MessageCase {
    PallistoError error;
    // The complete expected text, compared character for character, so a changed space or full
    // stop in a message fails the test.
    std::string message;
};

TEST(PallistoErrorTest, EveryCaseHasItsEnglishMessage) {
    // Rows stand in the order of the enum, because the loop below uses the row index as the
    // expected case value. A new case needs its row at the matching position, not simply at the
    // end.
    const std::vector<MessageCase> cases = {
        {E::notADirectory("/a"), "Not a directory: /a"},
        {E::openRunBlocksReplace("/w/moves.log"),
         "The work folder holds a move log with moves in it (/w/moves.log). Replacing the "
         "manifest or plan would break verify and resume. Run undo first, or use another --out."},
        {E::outputExists("/w/plan.csv"),
         "Output already exists: /w/plan.csv. Pass --force to replace it."},
        {E::manifestMissing("/w/m"), "No manifest at /w/m. Run inventory first."},
        {E::manifestInvalid("bad row 3"), "Invalid manifest: bad row 3"},
        {E::staleManifest("x.pdf"),
         "Manifest does not match the source folder (missing top-level entry: x.pdf). Re-run "
         "inventory."},
        {E::cannotReadDevice("/v"), "Cannot determine the volume of /v."},
        {E::planMissing("/w/p"), "No plan at /w/p. Run plan first."},
        {E::planInvalid("unexpected header"), "Invalid plan: unexpected header"},
        {E::validationFailed({"a: source missing"}),
         "Validation failed, nothing was moved (1 problems):\n  - a: source missing"},
        {E::logExists("/w/moves.log"),
         "Move log already exists: /w/moves.log. Use --resume to continue it, or undo first."},
        {E::logMissing("/w/moves.log"), "No move log at /w/moves.log."},
        {E::logInvalid("unterminated quoted field"), "Invalid move log: unterminated quoted field"},
        {E::moveFailed("/s/a", "/d/a", "destination exists"),
         "Move failed (destination exists): /s/a -> /d/a. Fix the cause and run apply --resume."},
        {E::logWriteFailed("No space left on device"),
         "Cannot write the move log: No space left on device"},
        {E::rootOnlyOption("--older-than"), "--older-than only works with --root."},
        {E::modeMismatch("Verbatim text."), "Verbatim text."},
        {E::reservedFolderNotDirectory("/s/media"),
         "Reserved category name is not a real folder (symlink or file): /s/media. Rename or "
         "remove it, then try again."},
        {E::lockFailed("Permission denied"), "Cannot lock the work folder: Permission denied"},
        {E::cancelled(), "Cancelled. Nothing was changed."},
        {E::destinationInsideSource(), "Destination root must not be inside the source folder."},
        {E::outputInsideSource(), "Output directory must not be inside the source folder."},
        {E::crossVolume(),
         "Source and destination are on different volumes. Moves must stay on one volume."},
        {E::runAlreadyOpen(), "A run is already open in this work folder"},
        {E::destinationRequired(), "--dest is required unless --root is used."},
        {E::rootDestinationMustBeSource(),
         "With --root the destination is the source folder itself; omit --dest or pass the same "
         "folder."},
        {E::outputInsideDestination("/d"),
         "The work folder must not be inside the destination root (/d): moved items could meet "
         "the work files there. Use another --out."},
        {E::exclusiveRenameUnsupported("/v"),
         "The file system of /v " + std::string(exclusiveRenameMissing) + "."},
        {E::logHoldsNoMoves("/w/moves.log"),
         "A move log with no moves in it already exists: /w/moves.log. The run stopped before its "
         "first move; fix the cause and run apply --resume."},
        {E::lockFileMissing("/w"),
         "Cannot lock the work folder: it is on a read-only volume and holds no .lock file (/w)."},
        {E::folderNotReal("/d/doc"),
         "Not a real folder (a link or a file): /d/doc. Nothing was moved through it; fix the "
         "cause and try again."},
        {E::foreignFolder("/d", "mallory"),
         "Folder belongs to another user (mallory), who could read or delete what is moved into "
         "it: /d. Nothing was moved into it."},
        {E::foreignWorkFolder("/w", "mallory"),
         "The work folder or move log belongs to another user (mallory), who could change what "
         "is moved: /w. Use one of your own."},
        {E::sharedWorkFolder("/w", "alice"),
         "Other users can write to the work folder or move log (owner alice) and could change "
         "what is moved: /w. Make it writable by its owner only (chmod go-w)."},
    };
    // Has to be raised together with the table when a case is added. It stops the test before the
    // loop if a row was dropped or added by accident.
    ASSERT_EQ(cases.size(), 34u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Ties the row number to the enumerator's value: cancelled() stands in row 19, counted
        // from 0, so its case must convert to 19. Reordering the enum alone fails here even though
        // the messages stay right.
        EXPECT_EQ(static_cast<std::size_t>(cases[i].error.errorCase()), i);
        EXPECT_EQ(cases[i].error.errorDescription(), cases[i].message);
        // what() must carry the same text as errorDescription(), so code that catches a plain
        // std::exception reports the same message. EXPECT_STREQ compares the characters, not the
        // pointers.
        EXPECT_STREQ(cases[i].error.what(), cases[i].message.c_str());
    }
}

// Yields p1 to pn, so a line's text tells its position: numbered(51) ends with p51. For n below 1
// the list is empty.
std::vector<std::string> numbered(int n) {
    std::vector<std::string> lines;
    for (int i = 1; i <= n; ++i) lines.push_back("p" + std::to_string(i));
    return lines;
}

TEST(PallistoErrorTest, ValidationFailedListsAtMostFiftyProblems) {
    // Fifty is the largest list shown whole, so p50 must be the very end of the text, with no
    // closing line after it.
    const std::string fifty = E::validationFailed(numbered(50)).errorDescription();
    EXPECT_TRUE(fifty.starts_with("Validation failed, nothing was moved (50 problems):\n  - p1\n"));
    EXPECT_TRUE(fifty.ends_with("\n  - p50"));
    EXPECT_EQ(fifty.find("more"), std::string::npos);

    const std::string fiftyOne = E::validationFailed(numbered(51)).errorDescription();
    // One past the limit: the first 50 lines stay and the rest is given as a count, 51 - 50 = 1.
    EXPECT_TRUE(fiftyOne.ends_with("\n  - p50\n  ...and 1 more"));
    EXPECT_EQ(fiftyOne.find("p51"), std::string::npos);
}

// A name's line feed or hidden characters never reach a message raw: a validation line cannot
// forge another line of the diagnostic. The payload keeps the name exactly.
TEST(PallistoErrorTest, MessagesEscapeTheNamesTheyCarry) {
    // Holds a line feed, which would start a new output line, and the three UTF-8 bytes of U+202E,
    // the right-to-left override, which reorders displayed text without being visible.
    const std::string name = "/s/x.pdf\npallisto-cli: forged \xe2\x80\xae";
    // Escaping works byte by byte, with two uppercase hex digits each: the line feed becomes \x0A
    // and the one three-byte character becomes three escapes.
    EXPECT_EQ(E::notADirectory(name).errorDescription(),
              "Not a directory: /s/x.pdf\\x0Apallisto-cli: forged \\xE2\\x80\\xAE");
    const E failed = E::validationFailed({"x.pdf\npallisto-cli: forged: source missing", "b"});
    // Only the line feed inside a problem is escaped. Those the message itself puts between
    // problems stay real, so two problems still give two lines.
    EXPECT_EQ(failed.errorDescription(),
              "Validation failed, nothing was moved (2 problems):\n"
              "  - x.pdf\\x0Apallisto-cli: forged: source missing\n  - b");
    EXPECT_EQ(E::moveFailed(name, "/d", "r").payload().front(), name);
}

TEST(PallistoErrorTest, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(E::logMissing("/a"), E::logMissing("/a"));
    // The two unequal pairs each differ in one respect: here the payload, below the case with the
    // same payload.
    EXPECT_NE(E::logMissing("/a"), E::logMissing("/b"));
    EXPECT_NE(E::logMissing("/a"), E::planMissing("/a"));
    EXPECT_EQ(E::cancelled(), E::cancelled());
}

}  // namespace
}  // namespace pallisto
