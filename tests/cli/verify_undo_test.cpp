// verify and undo from the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using CliVerifyTest = CliTest;
using CliUndoTest = CliTest;

// Drives verify and undo as a user would, from a work folder that the fixture has brought to a
// known stage. After applied() there are seven logged moves to check or reverse; after scanned()
// there is no move log yet. Results are judged by exit status, printed lines and the files left in
// source, destination and work folder. Status 1 stands for a run that found problems or was
// refused by a wrong count, 3 for a missing log.
TEST_F(CliVerifyTest, ACleanRunReconciles) {
    applied();
    const auto result = runInWork({"verify"});
    EXPECT_EQ(result.status, 0) << result.err;
    // Entries and moves are counted apart: seven moves account for eight entries at the
    // destination, seven of them hashed files. With the one left in the source that makes 8 + 1 =
    // 9, the manifest's total. A change to the fixture's files shifts these numbers.
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{
                                     "Verify: 9 manifest entries, 7 logged moves",
                                     "  at destination: 8 (7 files hashed)",
                                     "  still in source: 1",
                                     "  missing: 0",
                                     "  mismatches: 0",
                                     "  extra in source (not in manifest): 0",
                                     "  counts reconcile: yes (9 entries vs 8 + 1 found)",
                                     "  result: ok",
                                     "  report: " + workFile("verify-report.csv"),
                                 }));
    EXPECT_EQ(result.err, "");
}

TEST_F(CliVerifyTest, AChangedFileFailsAndProblemsListsIt) {
    applied();
    // The new text is 17 bytes against the 16 recorded, which gives the sizes in the mismatch line
    // below.
    writeFile(dest + "/doc/report.pdf", "edited afterwards");
    writeFile(source + "/new.txt", "arrived later");
    const auto result = runInWork({"verify", "--problems"});
    EXPECT_EQ(result.status, 1);
    const auto printed = lines(result.out);
    // Nine summary lines plus one line for each of the two problems. The assertion stops the test
    // here on a different count, since the fixed indexes below would otherwise read past the end.
    ASSERT_EQ(printed.size(), 11u) << result.out;
    EXPECT_EQ(printed[4], "  mismatches: 1");
    EXPECT_EQ(printed[5], "  extra in source (not in manifest): 1");
    EXPECT_EQ(printed[7], "  result: FAILED");
    // The comparison ends before the hashes, so the test needs no digest of the fixture's content.
    EXPECT_TRUE(printed[9].starts_with("mismatch\t" + dest +
                                       "/doc/report.pdf\tsize 17 expected "
                                       "16; sha256 "))
        << printed[9];
    EXPECT_EQ(printed[10], "extra\t" + source + "/new.txt\tin source, not in manifest");
}

TEST_F(CliVerifyTest, CtrlCCancels) {
    applied();
    Environment slow = environment;
    // Slows the run so that it is still going when the key arrives; without the delay a small
    // fixture could finish first. The setting goes into a copy, leaving the fixture's environment
    // as it was.
    slow["PALLISTO_TEST_PROGRESS_DELAY_US"] = "100000";
    // Ctrl-C is typed on the terminal as soon as the progress line shows.
    const auto result = runCliOnTerminal(withWork({"verify"}), slow, "Verify: ", "\x03");
    // 128 + 2, the shell convention for a process ended by SIGINT, which is what Ctrl-C raises.
    EXPECT_EQ(result.status, 130);
    EXPECT_NE(result.err.find("pallisto-cli: Cancelled. Nothing was changed."), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
    // A cancelled run must not leave a report that could be taken for a finished one.
    EXPECT_FALSE(exists(workFile("verify-report.csv")));
}

TEST_F(CliVerifyTest, WithoutALogItFails) {
    scanned();
    const auto result = runInWork({"verify"});
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.err, "pallisto-cli: No move log at " + workFile("moves.log") + ".\n");
    EXPECT_EQ(result.out, "");
}

TEST_F(CliUndoTest, PutsEverythingBack) {
    applied();
    const auto result = runInWork({"undo", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(lines(result.out), (std::vector<std::string>{"Undo: 7 moves", "Restored 7."}));
    // Contents are compared under the original names, so a file restored to the wrong place fails
    // as surely as a damaged one.
    for (const auto& file : fixtureFiles()) {
        EXPECT_EQ(readFile(source + "/" + file.name), file.content);
    }
    EXPECT_TRUE(exists(source + "/Projects/plan.txt"));
    EXPECT_FALSE(exists(workFile("moves.log"))) << "a complete undo archives the log";
}

// Three attempts share one applied state. The first two must move nothing, or the last would not
// find its seven moves.
TEST_F(CliUndoTest, AsksForTheTypedCount) {
    applied();
    const std::string prompt = "Type the number of moves (7) to go on: ";
    const auto wrong = runCliOnTerminal(withWork({"undo"}), environment, prompt, "8\n");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.err.find("pallisto-cli: the typed count does not match; nothing was moved."),
              std::string::npos)
        << wrong.err;
    EXPECT_FALSE(exists(source + "/report.pdf"));

    // With neither --yes nor a terminal to type the count on, undo refuses with status 2 instead
    // of going ahead.
    const auto none = runInWork({"undo"});
    EXPECT_EQ(none.status, 2);
    EXPECT_FALSE(exists(source + "/report.pdf"));

    const auto right = runCliOnTerminal(withWork({"undo"}), environment, prompt, "7\n");
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(lines(right.out), (std::vector<std::string>{"Undo: 7 moves", "Restored 7."}));
    EXPECT_TRUE(exists(source + "/report.pdf"));
}

TEST_F(CliUndoTest, ConflictsAreListedAndExitWithOne) {
    applied();
    // One conflict of each kind: photo.jpg finds its old place taken, and archive.zip is no longer
    // there to bring back. The other moves still go through, 7 - 2 = 5, so a conflict does not
    // stop the run.
    writeFile(source + "/photo.jpg", "a new photo in the old place");
    std::filesystem::remove(dest + "/zip/archive.zip");
    const auto result = runInWork({"undo", "--yes"});
    EXPECT_EQ(result.status, 1);
    const auto printed = lines(result.out);
    ASSERT_EQ(printed.size(), 4u) << result.out;
    EXPECT_EQ(printed[0], "Undo: 7 moves");
    EXPECT_EQ(printed[1], "Restored 5.");
    // Newest entry first: the plan order is the log order.
    EXPECT_EQ(printed[2], "source exists again: " + source + "/photo.jpg");
    // Gone from the destination without being back at the source: named where undo looked.
    EXPECT_EQ(printed[3], "missing at both places: " + dest + "/zip/archive.zip");
    EXPECT_TRUE(exists(workFile("moves.log"))) << "an undo with conflicts keeps the log";
}

TEST_F(CliUndoTest, WithoutALogItFails) {
    const auto result = runInWork({"undo", "--yes"});
    EXPECT_EQ(result.status, 3);
    // Undo follows the missing-log message with advice on earlier runs, so just the beginning is
    // compared, unlike in the verify test.
    EXPECT_TRUE(result.err.starts_with("pallisto-cli: No move log at " + workFile("moves.log") +
                                       ".\nTo undo an earlier, finished run,"))
        << result.err;
}

}  // namespace
}  // namespace pallisto::testing
