// apply from the command line: the typed confirmation, the summary, Ctrl-C and --resume.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using CliApplyTest = CliTest;

// The 7 is the fixture's number of moves, so it changes together with the counts in
// fixtureSummary. The question goes to standard error, while the summary goes to standard output.
const std::string prompt = "Type the number of moves (7) to go on: ";

// The whole of standard output up to the confirmation. The four kinds add up to the moves, 1 + 1 +
// 1 + 4 = 7, and the skipped row is the symlink, which stays in the source. The bytes are computed
// from the fixture, but the counts are literals.
std::vector<std::string> fixtureSummary() {
    return {
        "Apply: 7 moves, " + std::to_string(fixtureBytes()) + " bytes",
        "  credential: 1",
        "  duplicate: 1",
        "  folder: 1",
        "  extension: 4",
        "  already done: 0, recovered (moved but unlogged): 0, skipped rows: 1",
    };
}

// The closing line of a run in which no move had to be recovered.
std::string movedLine(std::int64_t moved, std::int64_t bytes) {
    return "Moved " + std::to_string(moved) + " items (" + std::to_string(bytes) +
           " bytes), recovered 0.";
}

// Move lines of a move log: after the header, all but the lines of folders made (whose source
// field is empty).
std::size_t loggedMoves(const std::string& log) {
    // No log yet counts as no moves, so a test can poll from before apply has created it.
    if (!exists(log)) return 0;
    const auto all = lines(readFile(log));
    // The first line is the header, and an empty log has none to pass over. A line counts unless
    // its first comma is directly followed by another: "a,,b" has both searches at 1 and is left
    // out, "a,b,,c" has them at 3 and 1 and counts. A line without a comma gives npos twice and is
    // left out.
    return static_cast<std::size_t>(
        std::count_if(all.begin() + (all.empty() ? 0 : 1), all.end(),
                      [](const std::string& line) { return line.find(",,") != line.find(','); }));
}

// Compares standard output line by line and expects standard error to be empty, as no progress is
// drawn without a terminal.
TEST_F(CliApplyTest, WithYesMovesEverythingAndSaysSo) {
    scanned();
    const auto result = runInWork({"apply", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    auto expected = fixtureSummary();
    expected.push_back(movedLine(7, fixtureBytes()));
    EXPECT_EQ(lines(result.out), expected);
    EXPECT_EQ(result.err, "");
    for (const auto& file : fixtureFiles()) {
        EXPECT_EQ(readFile(dest + "/" + file.category + "/" + file.name), file.content);
        EXPECT_FALSE(exists(source + "/" + file.name));
    }
    // The folder moves as one item with its content, so it is one of the 7 log lines.
    EXPECT_TRUE(exists(dest + "/other/Projects/plan.txt"));
    EXPECT_TRUE(exists(source + "/link")) << "skipped rows stay";
    EXPECT_EQ(loggedMoves(workFile("moves.log")), 7u);
}

TEST_F(CliApplyTest, TheRightTypedCountGoesOn) {
    scanned();
    // Blanks around the typed count are ignored, and --quiet drops neither the summary nor the
    // question.
    const auto result =
        runCliOnTerminal(withWork({"apply", "--quiet"}), environment, prompt, " 7 \n");
    EXPECT_EQ(result.status, 0) << result.err;
    auto expected = fixtureSummary();
    expected.push_back(movedLine(7, fixtureBytes()));
    EXPECT_EQ(lines(result.out), expected);
    EXPECT_NE(result.err.find(prompt), std::string::npos) << result.err;
    EXPECT_EQ(loggedMoves(workFile("moves.log")), 7u);
}

TEST_F(CliApplyTest, AWrongTypedCountMovesNothing) {
    scanned();
    // The count is matched as text, so 07 is refused although it equals 7. The last entry is
    // Ctrl-D, the end of input on a terminal.
    for (const std::string typed : {"6\n", "07\n", "7 moves\n", "\n", "\x04"}) {
        const auto result = runCliOnTerminal(withWork({"apply"}), environment, prompt, typed);
        EXPECT_EQ(result.status, 1) << typed;
        EXPECT_EQ(lines(result.out), fixtureSummary());
        EXPECT_NE(result.err.find("pallisto-cli: the typed count does not match; nothing was "
                                  "moved."),
                  std::string::npos)
            << result.err;
        // A log left here would also make the next round fail, because apply refuses to start over
        // an existing one.
        EXPECT_FALSE(exists(workFile("moves.log")));
        EXPECT_TRUE(exists(source + "/report.pdf"));
    }
}

TEST_F(CliApplyTest, APlanWithNothingToMoveMakesNoRun) {
    scanned();
    // Every row kept in place, and a plan emptied to its header.
    const std::string planned = readFile(workFile("plan.csv"));
    // The rows are kept first and the plan is cut to its header second, using the text saved
    // before the loop.
    for (const bool emptied : {false, true}) {
        if (emptied) {
            const auto all = lines(planned);
            writeFile(workFile("plan.csv"), all.front() + "\n");
        } else {
            // The folder and the fixture's files together are all the rows that would move.
            std::vector<std::string> keep{"keep", "Projects"};
            for (const auto& file : fixtureFiles()) keep.push_back(file.name);
            const auto kept = runInWork(keep);
            ASSERT_EQ(kept.status, 0) << kept.err;
        }
        const auto result = runInWork({"apply", "--yes"});
        EXPECT_EQ(result.status, 1) << emptied;
        EXPECT_EQ(result.err, "pallisto-cli: Nothing to move.\n");
        EXPECT_FALSE(exists(workFile("moves.log")));
    }
}

TEST_F(CliApplyTest, CtrlCAtThePromptMovesNothing) {
    scanned();
    // The byte is Ctrl-C, which the terminal turns into an interrupt signal; 130 is 128 plus that
    // signal's number, 2.
    const auto result = runCliOnTerminal(withWork({"apply"}), environment, prompt, "\x03");
    EXPECT_EQ(result.status, 130);
    EXPECT_NE(result.err.find("pallisto-cli: Cancelled. Nothing was changed."), std::string::npos)
        << result.err;
    EXPECT_FALSE(exists(workFile("moves.log")));
}

// The summary is printed before the refusal, which counts as a usage error with status 2. Neither
// the log nor the destination folder may have been created by then.
TEST_F(CliApplyTest, WithoutATerminalItRefusesToAsk) {
    scanned();
    const auto result = runInWork({"apply"});
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(lines(result.out), fixtureSummary());
    EXPECT_EQ(result.err,
              "pallisto-cli: standard input is not a terminal to confirm on; pass --yes to go on "
              "without the typed count\nTry 'pallisto-cli apply --help'.\n");
    EXPECT_FALSE(exists(workFile("moves.log")));
    EXPECT_FALSE(exists(dest));
}

TEST_F(CliApplyTest, ReportsTheCoresErrors) {
    makeFixture();
    // An inventory alone makes no plan, so apply has nothing to read and ends with status 3.
    ASSERT_EQ(runInWork({"inventory", source}).status, 0);
    const auto noPlan = runInWork({"apply", "--yes"});
    EXPECT_EQ(noPlan.status, 3);
    EXPECT_EQ(noPlan.err,
              "pallisto-cli: No plan at " + workFile("plan.csv") + ". Run plan first.\n");

    ASSERT_EQ(runInWork({"plan", source, "--dest", dest}).status, 0);
    ASSERT_EQ(runInWork({"apply", "--yes"}).status, 0);
    // The first apply leaves its log open until the run is finished or undone, and a second one
    // must not write over it.
    const auto again = runInWork({"apply", "--yes"});
    EXPECT_EQ(again.status, 3);
    EXPECT_EQ(again.err, "pallisto-cli: Move log already exists: " + workFile("moves.log") +
                             ". Use --resume to continue it, or undo first.\n");
}

TEST_F(CliApplyTest, ValidationProblemsAreListedInFull) {
    scanned();
    // The photo goes missing after the scan. The plan is checked as a whole before the first move,
    // so this one problem also holds back the valid rows.
    std::filesystem::remove(source + "/photo.jpg");
    const auto result = runInWork({"apply", "--yes"});
    EXPECT_EQ(result.status, 3);
    EXPECT_TRUE(result.err.starts_with(
        "pallisto-cli: Validation failed, nothing was moved (1 problems):\n  - "))
        << result.err;
    EXPECT_NE(result.err.find("photo.jpg"), std::string::npos) << result.err;
    EXPECT_FALSE(exists(workFile("moves.log")));
}

TEST_F(CliApplyTest, CtrlCStopsBetweenMovesAndResumeCompletes) {
    makeDirs(source);
    constexpr int items = 40;
    for (int i = 0; i < items; ++i) {
        // Three-digit numbers make each content, such as "item 100", exactly 8 bytes, which the
        // byte count after the resume relies on.
        writeFile(source + "/file" + std::to_string(100 + i) + ".txt",
                  "item " + std::to_string(100 + i));
    }
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);

    Environment slow = environment;
    // Slows the run so that the signal arrives while moves remain.
    slow["PALLISTO_TEST_PROGRESS_DELAY_US"] = "50000";
    CliChild child(withWork({"apply", "--yes"}), slow);
    const std::string log = workFile("moves.log");
    // Two logged moves show that moving has begun, so the signal cannot land during validation.
    ASSERT_TRUE(waitFor([&] { return loggedMoves(log) >= 2; }));
    kill(child.pid(), SIGINT);
    const auto stopped = child.finish();

    EXPECT_EQ(stopped.status, 130) << stopped.err;
    const auto printed = lines(stopped.out);
    ASSERT_FALSE(printed.empty());
    // Counted after the child has ended, so the number is final.
    const std::size_t moved = loggedMoves(log);
    EXPECT_LT(moved, static_cast<std::size_t>(items));
    EXPECT_EQ(printed.back(),
              "Stopped after " + std::to_string(moved) + " moves; run apply --resume to continue.");

    const auto resumed = runInWork({"apply", "--resume", "--yes"});
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const auto resumedLines = lines(resumed.out);
    ASSERT_FALSE(resumedLines.empty());
    // Only the rest is announced: stopped after 5 moves, it says 35 moves and 280 bytes.
    EXPECT_EQ(resumedLines.front(),
              "Apply: " + std::to_string(items - static_cast<int>(moved)) + " moves, " +
                  std::to_string((items - static_cast<int>(moved)) * 8) + " bytes");
    EXPECT_TRUE(resumedLines.back().starts_with(
        "Moved " + std::to_string(items - static_cast<int>(moved)) + " items"))
        << resumed.out;
    // The resume appends to the same log, so a move made twice would push the count above 40.
    EXPECT_EQ(loggedMoves(log), static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i) {
        EXPECT_TRUE(exists(dest + "/doc/file" + std::to_string(100 + i) + ".txt")) << i;
    }
    EXPECT_EQ(runInWork({"verify"}).status, 0);
}

TEST_F(CliApplyTest, DrawsProgressOnlyOnATerminal) {
    scanned();
    Environment slow = environment;
    slow["PALLISTO_TEST_PROGRESS_DELAY_US"] = "60000";
    // With --yes there is no question to answer, so the awaited text is a byte the output should
    // not hold and nothing is typed.
    const auto result = runCliOnTerminal(withWork({"apply", "--yes"}), slow, "\xff", "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find(" of 7 moves ("), std::string::npos) << result.err;
    // Return to the line's start, then erase to its end.
    EXPECT_NE(result.err.find("\r\x1b[K"), std::string::npos) << "the line is cleared";
    EXPECT_EQ(lines(result.out).back(), movedLine(7, fixtureBytes()));
}

TEST_F(CliApplyTest, QuietDrawsNoProgress) {
    scanned();
    Environment slow = environment;
    slow["PALLISTO_TEST_PROGRESS_DELAY_US"] = "60000";
    // The terminal and the delay are those of the test above, so --quiet alone accounts for the
    // empty standard error.
    const auto result = runCliOnTerminal(withWork({"apply", "--yes", "--quiet"}), slow, "\xff", "");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace pallisto::testing
