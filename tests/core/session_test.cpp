/*
 * Checks how a work folder left by an earlier run is classified when a new session starts, and how
 * open and archived runs are read back from it. A fixture builds a source folder plus a matching
 * manifest and plan in memory; a test writes some of them to disk, damages or alters them, and
 * compares the answer of the Workflow call. The answers depend on which of manifest, plan and move
 * log exist, whether they parse, and whether they agree with the requested source, destination and
 * mode. Changes to the in-memory plan or manifest reach the code under test only after they are
 * written again.
 */
#include "core/session.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/plan_file.h"
#include "core/timestamp.h"
#include "fault_injection.h"
#include "run_fixture.h"

namespace pallisto {
namespace {

using testing::TempDir;
using testing::writeFile;
using R = UnrelatedReason;

// The size matches the one-byte test files, but the digest is just 64 letters, not the digest of
// their content. Sessions built from it are still accepted, so inspection does not depend on
// matching content.
ManifestEntry fileEntry(std::string path) {
    return ManifestEntry{std::move(path), EntryKind::file, 1, "", std::string(64, 'a'), "", ""};
}

// A work folder for a source with ten top-level items, three of them skipped by the plan.
class SessionTest : public ::testing::Test {
  protected:
    // Items f0 to f6 get a destination under dest/doc, while f7 to f9 are skipped with an empty
    // destination. That is where the expected numbers below come from: 10 plan rows, of which 7
    // are moves.
    void SetUp() override {
        for (int i = 0; i < 10; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            writeFile(joinPath(source, name), "x");
            manifest.push_back(fileEntry(name));
            const bool skip = i >= 7;
            plan.push_back(PlanEntry{
                joinPath(source, name), skip ? "" : joinPath(dest, "doc/" + name),
                skip ? PlanRule::skipped : PlanRule::byExtension, 1, std::string(64, 'a'), ""});
        }
        // The work folder starts out empty and dest is never created, so a test begins with no
        // trace of an earlier run.
        testing::makeDirs(work);
    }

    void writeManifest(RunMode mode = RunMode::normal) {
        testing::writeManifest(work, manifest, mode);
    }
    void writePlan() { writeWorkFile(PlanFile::encode(plan), path(Workflow::planName), true); }
    // Logs the first rows of the plan as moved, without touching the files themselves. Keep the
    // count at 7 or below, because later rows are skipped and have no destination.
    void writeLog(std::size_t moved) {
        std::vector<MoveLogEntry> entries;
        for (std::size_t i = 0; i < moved; ++i)
            entries.push_back(MoveLogEntry{"2024-05-01T08:09:10Z", plan[i].source,
                                           plan[i].destination, plan[i].sha256, 1});
        // Removing the old log first makes the new one hold exactly these entries, so a test can
        // call this repeatedly with different counts. A log that does not exist is no error here.
        std::filesystem::remove(path(Workflow::logName));
        testing::writeLog(path(Workflow::logName), entries);
    }
    std::string path(std::string_view name) const { return joinPath(work, name); }

    // A missing destination stands for a request that names none, as the in-place tests do
    // together with root set to true.
    SessionState inspect(std::optional<std::string> destination, bool root = false) {
        return Workflow::inspectSession(InspectSessionRequest{
            .workFolder = work, .source = source, .destination = destination, .root = root});
    }
    SessionState inspect() { return inspect(dest); }

    // Must stay the first member: the paths below are initialized from it, and members are
    // initialized in declaration order.
    TempDir tmp;
    std::string source = tmp / "src";
    std::string dest = tmp / "dest";
    std::string work = tmp / "work";
    std::vector<ManifestEntry> manifest;
    std::vector<PlanEntry> plan;
};

TEST_F(SessionTest, ReasonsHaveTheirEnglishTexts) {
    const std::vector<std::pair<R, std::string>> texts = {
        {R::manifestUnreadable, "The previous run's manifest is missing or unreadable."},
        {R::previousWasInPlace, "The previous run tidied a folder in place."},
        {R::previousWasNotInPlace, "The previous run did not tidy in place."},
        {R::itemsNotInFolder, "The previous run listed items that are not in this folder."},
        {R::logWithoutPlan, "A move log exists without a plan."},
        {R::planUnreadable, "The previous run's plan is unreadable."},
        {R::differentSource, "The previous run used a different source folder."},
        {R::differentDestination, "The previous run used a different destination folder."},
        {R::logUnreadable, "The previous run's move log is unreadable."},
        {R::logNotFromPlan, "The move log does not belong to the previous plan."},
    };
    for (const auto& [reason, text] : texts) EXPECT_EQ(english(reason), text);
}

TEST_F(SessionTest, EmptyOrMissingWorkFolderIsFresh) {
    EXPECT_EQ(inspect(), SessionState::fresh());
    // A work folder that does not exist gives the same answer as an empty one, even without a
    // requested destination.
    EXPECT_EQ(Workflow::inspectSession({.workFolder = tmp / "none", .source = source}),
              SessionState::fresh());
    EXPECT_EQ(Workflow::openRunInfo(work), std::nullopt);
    EXPECT_TRUE(Workflow::archivedRuns(work, 10).empty());
    EXPECT_TRUE(Workflow::archivedRuns(tmp / "none", 10).empty());
}

// A work folder that cannot be listed is a failure, never one without earlier runs.
TEST_F(SessionTest, AWorkFolderThatCannotBeListedIsNoFolderWithoutRuns) {
    testing::makeDirs(work);
    writeLog(2);
    // Leaves exactly one archived run behind, so an empty list during the faults below would be a
    // wrong answer rather than a correct one.
    ASSERT_TRUE(Workflow::archiveLog(work));
    for (const int error : {EMFILE, EACCES, EIO}) {
        SCOPED_TRACE(error);
        {
            testing::FaultInjection fault(testing::SysCall::openat, 1, error);
            std::vector<std::string> names;
            // The error number is handed back as the return value and the list stays empty, so a
            // caller has to look at the result to tell failure from an empty folder.
            EXPECT_EQ(folderNames(work, names), error);
            EXPECT_TRUE(names.empty());
        }
        {
            // Here the fault hits reading the entries instead of opening the folder. The listing
            // has to throw, since a shortened list would look like a valid one.
            testing::FaultInjection fault(testing::SysCall::getdents64, 1, error);
            EXPECT_ANY_THROW(Workflow::archivedRuns(work, 10));
        }
    }
    // With the faults out of scope the same folder lists its run again.
    EXPECT_EQ(Workflow::archivedRuns(work, 10).size(), 1u);
}

TEST_F(SessionTest, ManifestRules) {
    writePlan();
    EXPECT_EQ(inspect(), SessionState::unrelated(R::manifestUnreadable));  // only a plan
    std::filesystem::remove(path(Workflow::planName));
    writeLog(1);
    EXPECT_EQ(inspect(), SessionState::unrelated(R::manifestUnreadable));  // only a log
    std::filesystem::remove(path(Workflow::logName));

    // A header lacking columns and bytes that are not valid UTF-8 must both end as an unreadable
    // manifest, not as an exception.
    writeFile(path(Workflow::manifestName), "path,kind\n");
    EXPECT_EQ(inspect(), SessionState::unrelated(R::manifestUnreadable));
    writeFile(path(Workflow::manifestName), "\xff\xfe");
    EXPECT_EQ(inspect(), SessionState::unrelated(R::manifestUnreadable));
    // Not ours: no writer replaces it.
    std::filesystem::remove(path(Workflow::manifestName));

    // The mode is compared in both directions: an in-place manifest against a normal request, then
    // a normal manifest against an in-place one.
    writeManifest(RunMode::root);
    EXPECT_EQ(inspect(dest), SessionState::unrelated(R::previousWasInPlace));
    writeManifest(RunMode::normal);
    EXPECT_EQ(inspect(std::nullopt, true), SessionState::unrelated(R::previousWasNotInPlace));
    EXPECT_EQ(inspect(), SessionState::scanned());

    // A listed item missing from the folder counts only while no log explains it.
    std::filesystem::remove(joinPath(source, "f3.txt"));
    EXPECT_EQ(inspect(), SessionState::unrelated(R::itemsNotInFolder));
    // The log names only f0 and f1, not the missing f3, yet its presence is enough to change the
    // reported reason from the missing item to the absent plan.
    writeLog(2);
    EXPECT_EQ(inspect(), SessionState::unrelated(R::logWithoutPlan));
}

TEST_F(SessionTest, PlanRules) {
    writeManifest();
    writePlan();
    // The count covers plan rows including the three skipped ones, unlike the totals for applied
    // runs, which count only moves.
    EXPECT_EQ(inspect(), SessionState::planned(10));
    EXPECT_EQ(inspect(std::nullopt), SessionState::unrelated(R::differentDestination));
    EXPECT_EQ(inspect(tmp / "elsewhere"), SessionState::unrelated(R::differentDestination));
    // "des" is a leading part of the text "dest", so this fails if folders are compared as bare
    // string prefixes instead of whole path components.
    EXPECT_EQ(inspect(tmp / "des"), SessionState::unrelated(R::differentDestination));

    auto rows = plan;
    // Only the rule changes; the destinations stay filled in. The rule therefore decides whether a
    // row counts as a move, and with no moves there is no destination to disagree with.
    for (auto& row : plan) row.rule = PlanRule::skipped;
    writePlan();
    EXPECT_EQ(inspect(std::nullopt), SessionState::planned(10));  // nothing would move
    plan = rows;

    plan[9].source = tmp / "other/f9.txt";  // a skipped row is not checked
    writePlan();
    EXPECT_EQ(inspect(), SessionState::planned(10));
    // Row 0 is a real move, so the same kind of foreign source that was ignored in row 9 now makes
    // the plan unrelated.
    plan[0].source = tmp / "other/f0.txt";
    writePlan();
    EXPECT_EQ(inspect(), SessionState::unrelated(R::differentSource));
    // An unreadable plan is reported first, even when its bad row follows the mismatch.
    writeWorkFile(PlanFile::encode(plan) + "bad,row\n", path(Workflow::planName), true);
    EXPECT_EQ(inspect(), SessionState::unrelated(R::planUnreadable));
    plan = rows;

    writeFile(path(Workflow::planName), "source,destination\n");
    EXPECT_EQ(inspect(), SessionState::unrelated(R::planUnreadable));
}

TEST_F(SessionTest, RootModeDestinationsLieInTheSource) {
    writeManifest(RunMode::root);
    for (auto& row : plan)
        if (!row.destination.empty())
            row.destination = joinPath(source, "doc/" + std::string(lastComponent(row.source)));
    writePlan();
    EXPECT_EQ(inspect(std::nullopt, true), SessionState::planned(10));

    plan[2].destination = joinPath(tmp / "SRC", "doc/f2.txt");  // letter case does not matter
    writePlan();
    EXPECT_EQ(inspect(std::nullopt, true), SessionState::planned(10));

    // The path still lies inside the source, but one level deeper than the accepted doc/f2.txt.
    // Being somewhere below the source is not enough.
    plan[2].destination = joinPath(source, "doc/deeper/f2.txt");
    writePlan();
    EXPECT_EQ(inspect(std::nullopt, true), SessionState::unrelated(R::differentDestination));
}

TEST_F(SessionTest, LogRules) {
    writeManifest();
    writePlan();
    writeLog(7);
    // The moved items are gone from the source; the log explains that.
    for (int i = 0; i < 7; ++i)
        std::filesystem::remove(joinPath(source, "f" + std::to_string(i) + ".txt"));
    // The two numbers are logged moves and planned moves. Skipped rows are left out, so 7 of 7 is
    // a finished run although the plan has 10 rows.
    EXPECT_EQ(inspect(), SessionState::applied(7, 7));

    writeLog(3);
    {
        std::ofstream out(path(Workflow::logName), std::ios::app);
        // The line stops after the source and has no newline, as when writing is interrupted. It
        // is not counted, so the result is 3 moves and not 4, and the log stays readable.
        out << "2024-05-01T08:09:10Z," << plan[3].source;  // torn last line
    }
    EXPECT_EQ(inspect(), SessionState::applied(3, 7));

    // Unlike a torn last line, a damaged header makes the whole log unreadable.
    writeFile(path(Workflow::logName), "timestamp,source,destination\n");
    EXPECT_EQ(inspect(), SessionState::unrelated(R::logUnreadable));

    writeLog(2);
    // Adds to the existing log through a temporary writer that is gone by the end of the
    // statement. Two entries matching the plan do not outweigh a single foreign one.
    MoveLogWriter(path(Workflow::logName), true)
        .append(MoveLogEntry{"t", tmp / "src/stranger", dest + "/doc/stranger", "", 1});
    EXPECT_EQ(inspect(), SessionState::unrelated(R::logNotFromPlan));
}

TEST_F(SessionTest, OpenRunInfo) {
    EXPECT_EQ(Workflow::openRunInfo(work), std::nullopt);
    writeManifest(RunMode::root);
    writePlan();
    writeLog(0);
    EXPECT_EQ(Workflow::openRunInfo(work), std::nullopt);  // a log without moves is no run

    writeLog(4);
    auto info = Workflow::openRunInfo(work);
    ASSERT_TRUE(info);
    // The fields are in-place mode, logged moves and planned moves; the run is open because 4 is
    // less than 7.
    EXPECT_EQ(*info, (OpenRunInfo{true, 4, 7}));
    EXPECT_FALSE(info->isComplete());

    writeLog(7);
    info = Workflow::openRunInfo(work);
    EXPECT_EQ(*info, (OpenRunInfo{true, 7, 7}));
    EXPECT_TRUE(info->isComplete());

    MoveLogWriter(path(Workflow::logName), true)
        .append(MoveLogEntry{"t", tmp / "src/stranger", dest + "/doc/stranger", "", 1});
    info = Workflow::openRunInfo(work);
    // The foreign entry is counted among the 8 moves, but the planned total is dropped because log
    // and plan no longer belong together. Without a total a run is never complete, even though 8
    // exceeds 7.
    EXPECT_EQ(*info, (OpenRunInfo{true, 8, std::nullopt}));
    EXPECT_FALSE(info->isComplete());

    writeLog(7);
    writeManifest(RunMode::normal);
    // The mode is optional, and an empty optional does not equal false, so this also proves that
    // the mode was known.
    EXPECT_EQ(Workflow::openRunInfo(work)->rootMode, false);
    writeFile(path(Workflow::manifestName), "\xff");
    // An unreadable manifest costs only the mode; both counts still come from log and plan.
    EXPECT_EQ(*Workflow::openRunInfo(work), (OpenRunInfo{std::nullopt, 7, 7}));
    writeFile(path(Workflow::planName), "nonsense\n");
    // With the plan unreadable the moves are reported as 0 although the log holds 7, yet the run
    // is still reported instead of being treated as absent.
    EXPECT_EQ(*Workflow::openRunInfo(work), (OpenRunInfo{std::nullopt, 0, std::nullopt}));
}

TEST_F(SessionTest, ArchivingAFinishedRun) {
    EXPECT_EQ(Workflow::archiveLog(work), std::nullopt);  // no log
    EXPECT_EQ(Workflow::archiveLog(tmp / "none"), std::nullopt);
    writeLog(2);
    {
        // While the lock is held archiving does nothing and leaves the log in place. The block
        // ends the lock before the attempts below.
        auto lock = WorkFolderLock::acquire(work);
        EXPECT_EQ(Workflow::archiveLog(work), std::nullopt);
        EXPECT_TRUE(itemExists(path(Workflow::logName)));
    }
    // Two archives within one second: the second name carries "-1". Retried when the clock
    // ticks over between the two.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // The path and log helpers read this member when called, so reassigning it redirects them.
        // A new folder keeps archives of a failed attempt out of the count.
        work = tmp / ("attempt" + std::to_string(attempt));  // a fresh folder each time
        testing::makeDirs(work);
        writeLog(2);
        const auto first = Workflow::archiveLog(work);
        writeLog(3);
        const auto second = Workflow::archiveLog(work);
        ASSERT_TRUE(first && second);
        EXPECT_FALSE(itemExists(path(Workflow::logName)));
        const std::string a(lastComponent(*first)), b(lastComponent(*second));
        ASSERT_EQ(a.rfind("moves.completed-", 0), 0u);
        // Cuts the four characters of ".log" and adds the suffix, so a name ending in "Z.log" must
        // be followed by one ending in "Z-1.log". Any other second name means the clock moved on,
        // and the attempt is repeated.
        if (a.substr(0, a.size() - 4) + "-1.log" != b) continue;

        const auto runs = Workflow::archivedRuns(work, 10);
        ASSERT_EQ(runs.size(), 2u);
        // Same date, so ordered by path descending: "Z.log" after "Z-1.log" in text order.
        EXPECT_EQ(runs[0].logURL, *first);
        // The dot (0x2E) sorts after the hyphen (0x2D), so in descending order the unsuffixed
        // archive comes first, although it is the earlier one with 2 moves.
        EXPECT_EQ(runs[1].logURL, *second);
        EXPECT_EQ(runs[0].date, runs[1].date);
        EXPECT_EQ(runs[0].moves, 2);
        EXPECT_EQ(runs[1].moves, 3);
        EXPECT_EQ(runs[0].sourceFolder, source);
        EXPECT_EQ(runs[0].destinationFolder, dest);
        return;
    }
    FAIL() << "never archived twice within one second";
}

TEST_F(SessionTest, ListingEarlierRuns) {
    // Renames the log by hand instead of archiving it, which gives the test control over the time
    // stamp in the name.
    auto archived = [&](const std::string& name, std::size_t moves) {
        writeLog(moves);
        std::filesystem::rename(path(Workflow::logName), path(name));
        return path(name);
    };
    const auto older = archived("moves.completed-20240101T000000Z.log", 2);
    const auto newer = archived("moves.completed-20240301T120000Z-3.log", 5);
    archived("moves.undone-20250101T000000Z.log", 2);     // undone runs are not listed
    archived("moves.completed-20250101T000000Z.log", 0);  // nor runs without moves
    writeFile(path("moves.completed-20250102T000000Z.log"), "garbage\n");  // nor damaged logs
    writeFile(path("moves.completed-x.txt"), "");
    const auto unstamped = archived("moves.completed-someday.log", 1);
    // A name without a readable stamp falls back to the file's modification time. It is set
    // explicitly, since the file was written just now and would otherwise sort first; the access
    // time is left alone.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 0}};  // 2023-11-14
    ASSERT_EQ(::utimensat(AT_FDCWD, unstamped.c_str(), times, 0), 0);

    const auto runs = Workflow::archivedRuns(work, 10);
    ASSERT_EQ(runs.size(), 3u);
    EXPECT_EQ(runs[0].logURL, newer);
    // The "-3" suffix only keeps names apart and does not affect the date.
    EXPECT_EQ(runs[0].date, *parseCompactStamp("20240301T120000Z"));
    EXPECT_EQ(runs[0].moves, 5);
    EXPECT_EQ(runs[1].logURL, older);
    EXPECT_EQ(runs[2].logURL, unstamped);
    EXPECT_EQ(runs[2].date, TimePoint(std::chrono::seconds(1'700'000'000)));
    EXPECT_EQ(runs[2].sourceFolder, source);
    EXPECT_EQ(runs[2].destinationFolder, dest);

    // The limit applies after sorting by date, so 1 yields the newest run and not whichever file
    // the folder lists first.
    const auto first = Workflow::archivedRuns(work, 1);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].logURL, newer);
    EXPECT_TRUE(Workflow::archivedRuns(work, 0).empty());
}

// The destination root has to be worked out from the logged paths alone. These folders are plain
// text and need not exist.
TEST_F(SessionTest, EarlierRunRootComesFromEveryLoggedDestination) {
    // Logs as apply writes them, old ones included: no line records the root.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> moves;  // source, destination
        std::string root;
    };
    const std::string s = "/home/u/Downloads";
    const std::string d = "/home/u/Sorted";
    // One path can be ambiguous: doc/media/a.pdf could point to a root of Sorted/doc, and only the
    // second move into zip settles it as Sorted. A category name may also occur above the root, as
    // in /srv/doc/Sorted/doc/a.pdf, where the later doc is the category. Without any known
    // category, /elsewhere/x/y gives /elsewhere, dropping the file and its folder.
    const std::vector<Case> cases = {
        {"first move into a subfolder of a category",
         {{s + "/a.pdf", d + "/doc/Letters 2024/a.pdf"}, {s + "/b.jpg", d + "/media/b.jpg"}},
         d},
        {"only move into a subfolder", {{s + "/a.pdf", d + "/doc/Letters 2024/a.pdf"}}, d},
        {"subfolder named like a category",
         {{s + "/a.pdf", d + "/doc/media/a.pdf"}, {s + "/b.zip", d + "/zip/b.zip"}},
         d},
        {"root below a folder named doc",
         {{s + "/a.pdf", "/srv/doc/Sorted/doc/a.pdf"}, {s + "/b.pdf", "/srv/doc/Sorted/doc/b.pdf"}},
         "/srv/doc/Sorted"},
        {"tidied in place, review folders too",
         {{s + "/k.pem", s + "/_secrets/k.pem"}, {s + "/c.pdf", s + "/doc/Old/c.pdf"}},
         s},
        {"in place into a category subfolder named like the source's parent",
         {{s + "/a.pdf", s + "/doc/u/a.pdf"}},
         s},
        {"no category anywhere: as before", {{s + "/x", "/elsewhere/x/y"}}, "/elsewhere"},
    };
    for (const Case& c : cases) {
        std::vector<MoveLogEntry> entries;
        for (const auto& [from, to] : c.moves) {
            entries.push_back(
                MoveLogEntry{"2024-05-01T08:09:10Z", from, to, std::string(64, 'a'), 1});
        }
        const std::string log = path("moves.completed-20240101T000000Z.log");
        // The cases share one archive name, so the previous log must go first; the listing then
        // holds exactly one run.
        std::filesystem::remove(log);
        testing::writeLog(log, entries);
        const auto runs = Workflow::archivedRuns(work, 10);
        ASSERT_EQ(runs.size(), 1u) << c.what;
        EXPECT_EQ(runs[0].destinationFolder, c.root) << c.what;
        EXPECT_EQ(runs[0].sourceFolder, s) << c.what;
    }
}

}  // namespace
}  // namespace pallisto
