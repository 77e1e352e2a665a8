// status, finish and runs from the command line.
#include <gtest/gtest.h>

#include <regex>

#include "tests/cli/cli_fixture.h"

namespace pallisto::testing {
namespace {

using CliStatusTest = CliTest;
using CliFinishTest = CliTest;

// Each status call reads what the command before it left in the work folder, so the order of the
// commands is the test. Whole lists of lines are compared: a line added, lost or moved in the
// output fails it.
TEST_F(CliStatusTest, FollowsTheRunThroughItsStages) {
    makeFixture();
    const auto fresh = runInWork({"status", source, "--dest", dest});
    EXPECT_EQ(fresh.status, 0) << fresh.err;
    EXPECT_EQ(lines(fresh.out),
              (std::vector<std::string>{"work folder: " + work, "state: fresh", "open run: no"}));

    ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);
    // Eight plan rows here but seven planned moves after apply: one row of this fixture is listed
    // in the plan without being a move.
    EXPECT_EQ(lines(runInWork({"status", source, "--dest", dest}).out),
              (std::vector<std::string>{"work folder: " + work, "state: planned", "plan rows: 8",
                                        "open run: no"}));
    // The same source asked about in the other mode: a plan made for --dest does not answer for
    // --root. The question changes nothing, as the apply below still finds its plan.
    EXPECT_EQ(lines(runInWork({"status", source, "--root"}).out),
              (std::vector<std::string>{"work folder: " + work, "state: unrelated",
                                        "reason: The previous run did not tidy in place.",
                                        "open run: no"}));

    ASSERT_EQ(runInWork({"apply", "--yes"}).status, 0);
    // Applying does not close the run. It stays open, though complete, until finish archives its
    // log.
    EXPECT_EQ(lines(runInWork({"status", source, "--dest", dest}).out), (std::vector<std::string>{
                                                                            "work folder: " + work,
                                                                            "state: applied",
                                                                            "logged moves: 7",
                                                                            "planned moves: 7",
                                                                            "open run: yes",
                                                                            "run mode: normal",
                                                                            "run logged moves: 7",
                                                                            "run planned moves: 7",
                                                                            "run complete: yes",
                                                                        }));
}

// The digest cache outlives a finished run, for the next scan, unless it is to be forgotten.
TEST_F(CliFinishTest, KeepsTheDigestCacheUnlessToldToForgetIt) {
    applied();
    // Without this check the test could pass on a cache that was never there.
    ASSERT_TRUE(exists(workFile("digests.cache")));
    const auto kept = runInWork({"finish"});
    ASSERT_EQ(kept.status, 0) << kept.err;
    EXPECT_TRUE(exists(workFile("digests.cache")));

    // The first line finish prints is the path of the archived log. Undoing through it puts the
    // files back in the source, so that the second scan and apply have something to move.
    ASSERT_EQ(runInWork({"undo", "--yes", "--log", lines(kept.out)[0]}).status, 0);
    ASSERT_EQ(runInWork({"scan", source, "--dest", dest}).status, 0);
    ASSERT_EQ(runInWork({"apply", "--yes"}).status, 0);
    const auto forgot = runInWork({"finish", "--forget-digests"});
    ASSERT_EQ(forgot.status, 0) << forgot.err;
    // The removal is reported after the archived log's path, hence the last line and not the
    // first.
    EXPECT_EQ(lines(forgot.out).back(), "Removed the digest cache " + workFile("digests.cache"));
    EXPECT_FALSE(exists(workFile("digests.cache")));
}

TEST_F(CliFinishTest, ArchivesACompleteRunWhichRunsThenLists) {
    applied();
    const auto finished = runInWork({"finish"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    const auto archived = lines(finished.out);
    // Must hold before archived[0] is read below. Without --forget-digests the log's path is all
    // that finish prints.
    ASSERT_EQ(archived.size(), 1u);
    // The work folder's path goes into the pattern as literal text, so the inner replace puts a
    // backslash before each character special to a regex: "a.b" becomes "a\.b". The optional group
    // after the Z also admits a numbered name, such as one ending in "Z-2.log".
    EXPECT_TRUE(std::regex_match(
        archived[0],
        std::regex(std::regex_replace(work, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
                   R"(/moves\.completed-\d{8}T\d{6}Z(-\d+)?\.log)")))
        << archived[0];
    EXPECT_TRUE(exists(archived[0]));
    // The log is moved to its archive name, not copied; that is what leaves no open run for the
    // second finish below.
    EXPECT_FALSE(exists(workFile("moves.log")));

    const auto runs = runInWork({"runs"});
    EXPECT_EQ(runs.status, 0) << runs.err;
    const auto listed = lines(runs.out);
    ASSERT_EQ(listed.size(), 1u);
    // Only the shape of the time can be checked, as it differs on every run. The count and the
    // paths after it are pinned exactly by the next check.
    EXPECT_TRUE(
        std::regex_match(listed[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\t7\t.*)")))
        << listed[0];
    // The log's path last, ready for undo --log.
    EXPECT_TRUE(listed[0].ends_with("\t7\t" + source + "\t" + dest + "\t" + archived[0]))
        << listed[0];
    // A limit of zero means no runs, not all of them, and there is no header line to print either.
    EXPECT_EQ(runInWork({"runs", "--limit", "0"}).out, "");

    // Status names the finished run the remaining files belong to.
    const auto status = lines(runInWork({"status", source, "--dest", dest}).out);
    // Guards the indexes up to 4 used below; a shorter output ends the test here.
    ASSERT_EQ(status.size(), 6u);
    EXPECT_EQ(status[1], "state: unrelated");
    EXPECT_TRUE(status[3].starts_with("latest finished run: ")) << status[3];
    EXPECT_TRUE(status[3].ends_with(", 7 moves to " + dest)) << status[3];
    EXPECT_EQ(status[4], "latest finished run's log: " + archived[0]);

    // Undo without a log says how to reach the finished run.
    const auto noLog = runInWork({"undo", "--yes"});
    // A missing log gives 3, while finish without an open run gives 1, so a script can tell the
    // two apart.
    EXPECT_EQ(noLog.status, 3);
    EXPECT_EQ(noLog.err, "pallisto-cli: No move log at " + workFile("moves.log") +
                             ".\nTo undo an earlier, finished run, list the runs with "
                             "'pallisto-cli runs' and undo one with 'pallisto-cli undo --log "
                             "FILE'.\n");

    const auto nothing = runInWork({"finish"});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, "pallisto-cli: no open run in " + work + "; nothing to finish.\n");

    // The finished run can still be undone through its archived log.
    const auto undone = runInWork({"undo", "--yes", "--log", archived[0]});
    // Undo needs only the archived log here: moves.log went away with the first finish. All seven
    // moves are reversed.
    EXPECT_EQ(undone.status, 0) << undone.err;
    EXPECT_EQ(lines(undone.out).back(), "Restored 7.");
    EXPECT_TRUE(exists(source + "/report.pdf"));
}

TEST_F(CliFinishTest, RefusesAnIncompleteRun) {
    scanned();
    // Half a run: apply a plan that holds only some of the rows, against the full plan.
    const std::string full = readFile(workFile("plan.csv"));
    const auto rows = lines(full);
    // Two of these three lines become moves, which is the 2 in "2 of 7" below. The 7 comes from
    // plan.csv, which stays whole because the partial plan is a file of its own outside the work
    // folder.
    std::string partial = rows[0] + "\n" + rows[1] + "\n" + rows[2] + "\n";
    writeFile(temp / "partial.csv", partial);
    ASSERT_EQ(runInWork({"apply", "--yes", "--plan", temp / "partial.csv"}).status, 0);

    const auto result = runInWork({"finish"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              "pallisto-cli: the open run is not complete (2 of 7 moves logged); run "
              "apply --resume to complete it, or undo it.\n");
    // A refused finish leaves the log under its usual name, where apply --resume and undo look for
    // the run.
    EXPECT_TRUE(exists(workFile("moves.log")));
}

}  // namespace
}  // namespace pallisto::testing
