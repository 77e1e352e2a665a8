// The session's scan and review flow over real folders: parsing the options, the scan task,
// loading the plan, validation and the edits.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>

#include "app/model/string_keys.h"
#include "core/digest_cache.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/plan_edit.h"
#include "core/plan_file.h"
#include "core/sys.h"
#include "core/work_folder.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app {
namespace {

using testing::SessionFlowTest;
using testing::TaskGate;
namespace fs = pallisto::testing;

// Text is split at commas, each piece is trimmed, and pieces left empty are dropped; order and
// duplicates are kept, so "b,a,b" gives three names.
TEST(SessionParsing, ExcludeText) {
    const QString nbsp = QString(QChar(0x00A0));
    struct Case {
        QString text;
        std::vector<std::string> names;
    };
    // Traced: " a , b,, c " splits into " a ", " b", "" and " c ", which trim to a, b and c with
    // the empty piece gone. Trimming takes tabs and Unicode spaces such as U+2003 and U+3000 but
    // not a newline, which is legal in a Linux file name, so "line\n" keeps its own.
    const std::vector<Case> cases{
        {" a , b,, c ", {"a", "b", "c"}},
        {",,,", {}},
        {"", {}},
        {" , \t ,", {}},
        {"b,a,b", {"b", "a", "b"}},
        {nbsp + "x" + nbsp + ",\ty", {"x", "y"}},
        {QString::fromUtf8("\u2003em\u3000"), {"em"}},
        {"line\n, br\n", {"line\n", "br\n"}},
        {QString::fromUtf8("Çalışma"), {"Çalışma"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseExcludeText(c.text), c.names) << c.text.toStdString();
    }
}

// The whole trimmed text must be one signed decimal number that fits 64 bits; everything else
// gives nullopt, never a partial value such as 3 from "3d".
TEST(SessionParsing, OlderThanText) {
    const QString nbsp = QString(QChar(0x00A0));
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        QString text;
        std::optional<std::int64_t> days;
    };
    // Overflow is refused, not clamped: max itself parses and max + 1 gives nullopt. A tab is
    // trimmed but a trailing newline is not, and the last row is a Unicode digit outside ASCII,
    // which does not count as a number.
    const std::vector<Case> cases{
        {" 30 ", 30},
        {"+7", 7},
        {"-1", -1},
        {"0", 0},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"1.5", std::nullopt},
        {"ten", std::nullopt},
        {"3d", std::nullopt},
        {"1 2", std::nullopt},
        {nbsp + "12" + nbsp, 12},
        {"\t5\t", 5},
        {"5\n", std::nullopt},
        {"9223372036854775807", max},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775808", min},
        {QString::fromUtf8("٣"), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseOlderThanText(c.text), c.days) << c.text.toStdString();
    }
}

// One session is taken through several setups in turn, so each block has to clear what the block
// before it broke; otherwise a later refusal could come from an earlier cause.
TEST_F(SessionFlowTest, CanScan) {
    const std::string source = makeSource();
    SessionModel fresh(temp_.settings());
    EXPECT_FALSE(fresh.setup().canScan()) << "no source";

    // Called without a destination, makeSession gives a session in root mode, which is why no
    // issue is listed here and why switching root mode off below is enough to stop the scan.
    auto session = makeSession(source);
    EXPECT_TRUE(session->setup().issues().empty());
    EXPECT_TRUE(session->setup().canScan());

    // Normal mode needs a destination on the same volume, outside the source.
    session->setRootMode(false);
    EXPECT_FALSE(session->setup().canScan());
    pallisto::testing::makeDirs(source + "/inner");
    session->acceptDroppedFolder(source + "/inner", FolderRole::destination);
    // Comparing the whole list also rules out any further issue. The unfit folder is still taken
    // as the destination and then reported; the drop itself is not turned away.
    EXPECT_EQ(session->setup().issues(), std::vector{SetupIssue::destinationInsideSource});
    EXPECT_EQ(session->setup().folderIssue(FolderRole::destination),
              SetupIssue::destinationInsideSource);
    EXPECT_FALSE(session->setup().folderIssue(FolderRole::source));
    EXPECT_FALSE(session->setup().canScan());
    session->setRootMode(true);
    EXPECT_TRUE(session->setup().canScan()) << "root mode ignores the destination";

    // A work folder inside the source.
    session->acceptDroppedFolder(source + "/inner", FolderRole::work);
    // The inner folder is now both destination and work folder. Root mode is on, so the
    // destination is ignored and the work folder is what blocks the scan.
    EXPECT_EQ(session->setup().folderIssue(FolderRole::work), SetupIssue::workFolderInsideSource);
    EXPECT_FALSE(session->setup().canScan());
    session->acceptDroppedFolder(work(), FolderRole::work);

    // An open move log.
    pallisto::testing::writeFile(workFile(Workflow::logName), "");
    // The log was written behind the session's back, so the session is told to look again. The
    // file is empty: its presence alone blocks a scan.
    session->refreshWorkFolder();
    ASSERT_TRUE(session->logPresent());
    EXPECT_FALSE(session->setup().canScan());
    // startScan applies the check itself, so a caller that skips canScan still starts nothing.
    session->setup().startScan();
    EXPECT_FALSE(session->setup().scanning());
}

// The rename probe writes into the user's folder, so however often a screen reads the setup
// checks, each volume is probed once per session; what it found is still reported.
TEST_F(SessionFlowTest, TheRenameProbeRunsOncePerVolume) {
    // Static, because the replacement below captures nothing, and atomic, so that calls from any
    // thread are counted.
    static std::atomic<int> probes{0};
    // Its destructor puts the real call back however the test is left; without it, later tests in
    // the same process would keep the failing rename.
    struct Restore {
        ~Restore() { sys().renameat2 = realSysCalls().renameat2; }
    } restore;
    // EINVAL is what renameat2 gives when the file system does not support the requested flags, so
    // the probe concludes that exclusive renames are unavailable.
    sys().renameat2 = [](int, const char*, int, const char*, unsigned int) {
        ++probes;
        errno = EINVAL;
        return -1;
    };
    const std::string source = makeSource();
    auto session = makeSession(source);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(session->setup().issues(), std::vector{SetupIssue::cannotRenameExclusively});
        EXPECT_FALSE(session->setup().canScan());
    }
    // Each pass asks for the issues and for canScan, so the setup is read ten times; one call in
    // total means the first answer is kept.
    EXPECT_EQ(probes.load(), 1);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(source))
        left.push_back(entry.path().filename().string());
    // makeSource leaves three files, notes.txt, report.pdf and song.mp3; a fourth name would be
    // the probe's own.
    EXPECT_EQ(left.size(), 3u) << "the probe leaves nothing behind";
}

TEST_F(SessionFlowTest, ScanLoadsThePlan) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    // The stage and the selection are set away from what a finished scan leaves, so the checks
    // below can show that the scan moves the session to review and clears the selection.
    session->setStage(Stage::verify);
    session->setSelectedEarlierID("x");
    ASSERT_TRUE(scan(*session));
    // scan() returning true says that the task ran to its end, not that it succeeded: the tests of
    // refused scans get true as well. The error has to be checked separately.
    EXPECT_FALSE(session->setup().scanError());
    EXPECT_EQ(session->review().rows().size(), 3u);
    EXPECT_EQ(session->review().suggested().size(), 3u);
    EXPECT_EQ(session->review().problemCount(), 0);
    EXPECT_EQ(session->stage(), Stage::review);
    EXPECT_FALSE(session->selectedEarlierID());
    EXPECT_EQ(session->restore(), SessionState::planned(3));
    EXPECT_EQ(session->setup().scanProgress(), ScanProgress::scanned(3));
}

// Progress is paced by the clock on the scanning thread, never per count, and the count the
// inventory ended on always arrives.
TEST_F(SessionFlowTest, ProgressIsPacedByTheClockAndEndsOnTheLastCount) {
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        int items;
        Clock::duration step;  // how far the clock moves on each reading
        std::vector<std::int64_t> counts;
    };
    // Holds 61 values, 0 to 60, because the starting count of 0 is reported too.
    std::vector<std::int64_t> everyCount;
    for (std::int64_t i = 0; i <= 60; ++i) everyCount.push_back(i);
    // With a frozen clock the interval never passes, so just the first count and the last arrive.
    // With a step of one interval per reading, every count is due. In an empty source the first
    // and the last are both 0, and 0 arrives once.
    const Case cases[] = {
        {"frozen clock", 60, Clock::duration::zero(), {0, 60}},
        {"clock past the interval at each item", 60, SetupFlow::progressInterval, everyCount},
        {"empty source", 0, Clock::duration::zero(), {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name depends on the count alone, so the first two cases share the folder many60.
        // That works because the second writes the same 60 names again; a case with other files
        // needs its own folder.
        const std::string source = dirs_ / ("many" + std::to_string(c.items));
        pallisto::testing::makeDirs(source);
        for (int i = 0; i < c.items; ++i) {
            pallisto::testing::writeFile(source + "/f" + std::to_string(i) + ".txt",
                                         std::to_string(i));
        }
        auto session = makeSession(source);
        // Starting from the disk checks keeps those in place and replaces the clock alone.
        SetupFlow::Checks checks = SetupFlow::diskChecks();
        // Shared ownership keeps the counter alive for as long as any copy of the clock exists,
        // and atomic covers readings made on the scanning thread.
        auto readings = std::make_shared<std::atomic<std::int64_t>>(0);
        // Each reading is one step later than the one before: readings 1, 2 and 3 give step, 2 *
        // step and 3 * step from the epoch, so a zero step stands still.
        checks.clock = [readings, step = c.step] {
            return Clock::time_point() + step * ++*readings;
        };
        session->setup().setChecks(checks);
        std::vector<std::int64_t> seen;
        QObject::connect(&session->setup(), &SetupFlow::scanProgressChanged, [&] {
            // Progress of another kind, such as reading, is left out, as the expected lists hold
            // scanned counts.
            if (session->setup().scanProgress().kind == ScanProgress::Case::scanned) {
                seen.push_back(session->setup().scanProgress().count);
            }
        });
        ASSERT_TRUE(scan(*session));
        EXPECT_EQ(seen, c.counts);
        EXPECT_EQ(session->setup().scanProgress(), ScanProgress::scanned(c.counts.back()));
    }
}

TEST_F(SessionFlowTest, OptionsApplyOnlyInRootMode) {
    const std::string source = makeSource();
    const std::string dest = dirs_ / "dest";
    pallisto::testing::makeDirs(dest);
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root);
        // Without a destination the session runs in root mode; with one it runs in normal mode.
        auto session = makeSession(source, root ? std::nullopt : std::optional(dest));
        session->setup().setExcludeText(" notes.txt , song.mp3");
        // Not a number, so it parses to nullopt. The scan still succeeds, and in root mode the
        // skipped rows are just the two excluded names, so such a text acts as no age filter.
        session->setup().setOlderThanText("x");
        ASSERT_TRUE(scan(*session));
        ASSERT_FALSE(session->setup().scanError());
        std::int64_t skipped = 0;
        for (const PlanEntry& row : session->review().rows())
            skipped += row.rule == PlanRule::skipped;
        EXPECT_EQ(skipped, root ? 2 : 0);
        // The fields keep what was typed, outer space included; parsing does not write a tidied
        // text back.
        EXPECT_EQ(session->setup().excludeText(), " notes.txt , song.mp3");
        EXPECT_EQ(session->setup().olderThanText(), "x");
    }
}

TEST_F(SessionFlowTest, TheAgeFilterIsPassedOnAsTyped) {
    const std::string source = makeSource();
    // report.pdf was last changed 40 days ago; the others just now.
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(24 * 40);
    // utimensat takes the access time first and the modification time second; both are set to the
    // same moment.
    const timespec times[2] = {{std::chrono::system_clock::to_time_t(old), 0},
                               {std::chrono::system_clock::to_time_t(old), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source + "/report.pdf").c_str(), times, 0), 0);
    // skipped is how many of the three rows stay because they are not older than the filter.
    struct Case {
        const char* text;
        int skipped;
    };
    // Only items older than the filter move. 2^32 days would be 0 days if narrowed to 32 bits,
    // and would move everything.
    for (const Case& c : {Case{"30", 2}, Case{"50", 3}, Case{"4294967296", 3},
                          Case{"9223372036854775807", 3}, Case{"-9223372036854775808", 0}}) {
        SCOPED_TRACE(c.text);
        auto session = makeSession(source);
        session->setup().setOlderThanText(c.text);
        ASSERT_TRUE(scan(*session));
        ASSERT_FALSE(session->setup().scanError());
        int skipped = 0;
        for (const PlanEntry& row : session->review().rows())
            skipped += row.rule == PlanRule::skipped;
        // With 30, report.pdf at 40 days moves and two rows are skipped; with 50 nothing is old
        // enough. The largest value must not wrap in the date arithmetic and skips everything,
        // while the smallest puts the limit far in the future and skips nothing.
        EXPECT_EQ(skipped, c.skipped);
    }
}

// A damaged digest cache is ignored and rebuilt, which the status line says after the scan;
// "Scan again from scratch" does not look at it at all.
TEST_F(SessionFlowTest, ADamagedDigestCacheIsNamedOnTheStatusLine) {
    const std::string source = makeSource();
    const std::string cache = workFile(std::string(DigestCache::fileName));
    // The second pass starts over the same source and work folder, with the cache the first pass
    // left behind.
    for (const bool fromScratch : {false, true}) {
        SCOPED_TRACE(fromScratch);
        auto session = makeSession(source);
        ASSERT_TRUE(scan(*session));
        EXPECT_EQ(session->statusLine().kind, StatusLine::Case::dryRun);
        // Written between two scans, so the first scan of each pass meets no damage and gives the
        // plain dry-run status to compare with.
        pallisto::testing::writeFile(cache, "not a digest cache");
        session->setup().setFromScratch(fromScratch);
        ASSERT_TRUE(scan(*session));
        ASSERT_FALSE(session->setup().scanError());
        EXPECT_EQ(session->statusLine().kind,
                  fromScratch ? StatusLine::Case::dryRun : StatusLine::Case::digestsRebuilt);
        // In the first pass this scan would name the damage again if the one before had not put a
        // good cache in place of the bad one.
        ASSERT_TRUE(scan(*session));
        EXPECT_EQ(session->statusLine().kind, StatusLine::Case::dryRun) << "rebuilt";
    }
}

TEST_F(SessionFlowTest, CancelBeforeTheWalk) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    const std::string manifest = pallisto::testing::readFile(workFile(Workflow::manifestName));
    // With this file a completed scan would write a different manifest and show four rows, so the
    // unchanged values below mean that the cancelled scan replaced nothing.
    pallisto::testing::writeFile(source + "/new.txt", "new");
    {
        // Holds the scan task at its task point until the gate goes out of scope. Waiting for the
        // arrival first makes sure that the cancel meets a task already under way, not one still
        // queued.
        TaskGate gate(TaskPoint::scan);
        session->setup().startScan();
        ASSERT_TRUE(session->setup().scanning());
        ASSERT_TRUE(gate.waitArrived());
        session->setup().cancelScan();
    }
    // Has to stand after the block: while the gate is held the task cannot finish, so the session
    // would not become idle.
    ASSERT_TRUE(testing::waitIdle(*session));
    // Progress stays at reading because no item was counted, and a cancel is not reported as an
    // error.
    EXPECT_EQ(session->setup().scanProgress(), ScanProgress::reading());
    EXPECT_FALSE(session->setup().scanError());
    EXPECT_EQ(pallisto::testing::readFile(workFile(Workflow::manifestName)), manifest);
    EXPECT_EQ(session->review().rows().size(), 3u);
    session->setup().cancelScan();  // no scan: nothing happens
}

// A root-mode source holding a file where a category folder must go: the plan would refuse it,
// so the scan refuses before hashing anything or replacing the earlier manifest.
TEST_F(SessionFlowTest, AReservedNameTakenByAFileIsRefusedBeforeHashing) {
    static std::atomic<int> bigOpens{0};
    struct Restore {
        ~Restore() {
            sys().open = realSysCalls().open;
            sys().openat = realSysCalls().openat;
        }
    } restore;
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    const std::string manifest = pallisto::testing::readFile(workFile(Workflow::manifestName));
    // New since the first scan, so no earlier digest can stand in for reading it; hashing it would
    // have to go through one of the hooks.
    pallisto::testing::writeFile(source + "/big.bin", std::string(4 << 20, 'b'));
    // doc is the name of a category folder, the same one the edit tests move files into.
    pallisto::testing::writeFile(source + "/doc", "not a folder");

    // The counter is static and outlives the test body, so it goes back to zero just before the
    // hooks are put in.
    bigOpens = 0;
    // Both calls are hooked, since a file can be opened by full path or relative to a folder
    // handle. Matching on the ending covers the two forms, and the real call still does the work.
    sys().open = [](const char* path, int flags, mode_t mode) {
        if (std::string_view(path).ends_with("big.bin")) ++bigOpens;
        return realSysCalls().open(path, flags, mode);
    };
    sys().openat = [](int dirfd, const char* path, int flags, mode_t mode) {
        if (std::string_view(path).ends_with("big.bin")) ++bigOpens;
        return realSysCalls().openat(dirfd, path, flags, mode);
    };
    ASSERT_TRUE(scan(*session));
    ASSERT_TRUE(session->setup().scanError());
    // The error may be absent and so may the failure inside it; each is asserted before it is
    // followed, because a null one would crash the test instead of failing it.
    ASSERT_TRUE(session->setup().scanError()->failure());
    EXPECT_EQ(session->setup().scanError()->failure()->pallisto()->errorCase(),
              PallistoError::Case::reservedFolderNotDirectory);
    EXPECT_EQ(bigOpens.load(), 0) << "nothing was hashed";
    EXPECT_EQ(pallisto::testing::readFile(workFile(Workflow::manifestName)), manifest);
    EXPECT_EQ(session->review().rows().size(), 3u);
}

TEST_F(SessionFlowTest, AFailedScanKeepsTheRows) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    const std::vector<PlanEntry> rows = session->review().rows();
    pallisto::testing::writeFile(source + "/new.txt", "new");

    // The test holds the work folder's lock itself, as another run would. The scan then ends with
    // runAlreadyOpen and leaves the earlier rows on screen.
    std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(work());
    ASSERT_TRUE(lock);
    ASSERT_TRUE(scan(*session));
    ASSERT_TRUE(session->setup().scanError());
    ASSERT_TRUE(session->setup().scanError()->failure());
    EXPECT_EQ(session->setup().scanError()->failure()->pallisto()->errorCase(),
              PallistoError::Case::runAlreadyOpen);
    EXPECT_EQ(session->review().rows(), rows);
    lock.reset();

    // A source that is gone.
    fs::TempDir gone;
    // fs is pallisto::testing here, not std::filesystem. The session is made while the folder
    // still exists; rmdir then removes it, which works because it is empty, and the refresh makes
    // the session look again.
    auto other = makeSession(gone.path());
    ::rmdir(gone.path().c_str());
    other->refreshWorkFolder();
    EXPECT_FALSE(other->setup().canScan()) << "the setup check sees it";
}

// Writes a plan whose rows are given, for the loading tests.
void writePlan(const std::string& work, const std::vector<PlanEntry>& rows) {
    // Writes the file directly, without the session or the lock, so the session learns of it when
    // it next reads the plan. The name has to match Workflow::planName, the path the tests load
    // from.
    pallisto::testing::writeFile(work + "/plan.csv", PlanFile::encode(rows));
}

TEST_F(SessionFlowTest, LoadPlan) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    std::vector<PlanEntry> rows = session->review().rows();

    // Two rows for one source: the first is the suggestion, restoring copies it.
    PlanEntry second = rows[0];
    // The changed destination lets the two rows be told apart; the source stays the same and is
    // the key under which suggestions are kept.
    second.destination += "-other";
    rows.push_back(second);
    writePlan(work(), rows);
    // loadPlan returns the failure, so an empty result is success.
    ASSERT_FALSE(session->review().loadPlan());
    EXPECT_EQ(session->review().suggested().at(rows[0].source), rows[0]);
    session->review().restoreSuggested({rows[0].source});
    // The last row was the one ending in -other; restoring by source gave it the content of the
    // first.
    EXPECT_EQ(session->review().rows().back(), rows[0]);

    // Plans that cannot be read.
    struct Case {
        std::string text;
        PallistoError::Case error;
    };
    // The first text is readable but no plan, so it is invalid. The second holds 0xFF 0xFE, which
    // is not UTF-8, and a file that cannot be read as text is reported like a missing one.
    const std::vector<Case> cases{
        {"not,a,plan\n", PallistoError::Case::planInvalid},
        {std::string("source,destination\n\xff\xfe\n"), PallistoError::Case::planMissing},
    };
    for (const Case& c : cases) {
        // Taken anew in each pass: a failed load must leave the rows as they were, however the
        // file is broken.
        const std::vector<PlanEntry> before = session->review().rows();
        pallisto::testing::writeFile(workFile(Workflow::planName), c.text);
        const std::optional<Failure> failure = session->review().loadPlan();
        ASSERT_TRUE(failure && failure->pallisto()) << c.text;
        EXPECT_EQ(failure->pallisto()->errorCase(), c.error);
        EXPECT_EQ(session->review().rows(), before);
    }
    ::unlink(workFile(Workflow::planName).c_str());
    ASSERT_TRUE(session->review().loadPlan());
    EXPECT_EQ(session->review().loadPlan()->pallisto()->errorCase(),
              PallistoError::Case::planMissing);
}

TEST_F(SessionFlowTest, AnUnreadableManifestDropsTheValidator) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    std::vector<PlanEntry> rows = session->review().rows();
    rows[0].destination = rows[1].destination;  // a problem the old validator would find
    writePlan(work(), rows);
    ::unlink(workFile(Workflow::manifestName).c_str());

    // The plan still decodes, so its rows are taken over; the failure returned is about the
    // manifest, without which there is no validator.
    const std::optional<Failure> failure = session->review().loadPlan();
    ASSERT_TRUE(failure && failure->pallisto());
    EXPECT_EQ(failure->pallisto()->errorCase(), PallistoError::Case::manifestMissing);
    EXPECT_EQ(session->review().rows(), rows) << "the new rows are shown";
    EXPECT_EQ(session->review().problemCount(), 0);
    session->review().recheck();
    EXPECT_EQ(session->review().problemCount(), 0)
        << "no validator, no problems from another manifest";
}

// Each block starts from the rows the one before it left, so their order matters. The restore in
// the second block brings back the suggestions that the refused edits are later compared with.
TEST_F(SessionFlowTest, Edits) {
    const std::string source = makeSource();
    pallisto::testing::writeFile(source + "/.hidden", "h");
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    ASSERT_EQ(session->review().rows().size(), 4u);
    // Looks in the current rows at each call and returns a copy, so a row kept from an earlier
    // call does not follow later edits. An unknown name fails the test without stopping it and
    // yields an empty row.
    auto rowOf = [&](const std::string& name) {
        for (const PlanEntry& row : session->review().rows()) {
            if (row.source == source + "/" + name) return row;
        }
        ADD_FAILURE() << name;
        return PlanEntry{};
    };
    const PlanEntry hidden = rowOf(".hidden");
    ASSERT_EQ(hidden.rule, PlanRule::skipped);

    // Keep in place: the skipped row stays as it is.
    session->review().keepInPlace({hidden.source, source + "/notes.txt"});
    EXPECT_EQ(rowOf(".hidden"), hidden);
    EXPECT_EQ(rowOf("notes.txt").rule, PlanRule::skipped);
    EXPECT_EQ(rowOf("notes.txt").destination, "");
    EXPECT_TRUE(session->review().isChanged(rowOf("notes.txt")));
    // isChanged compares with the suggestion, not with the rule: this row was already skipped when
    // the scan suggested it.
    EXPECT_FALSE(session->review().isChanged(hidden));
    // An edit is saved at once, so decoding the file gives back the rows on screen.
    EXPECT_EQ(PlanFile::decode(pallisto::testing::readFile(workFile(Workflow::planName))),
              session->review().rows());

    // Change, then restore.
    const PlanEntry song = rowOf("song.mp3");
    session->review().changeDestination({song.source}, "doc", std::string("Music"));
    EXPECT_FALSE(session->review().editError());
    // The path is built from root, category, subfolder and file name: source, then doc, then
    // Music, then song.mp3. The rule stays that of the suggestion.
    EXPECT_EQ(rowOf("song.mp3").destination, source + "/doc/Music/song.mp3");
    EXPECT_EQ(rowOf("song.mp3").rule, song.rule);
    EXPECT_TRUE(session->review().isChanged(rowOf("song.mp3")));
    session->review().restoreSuggested({song.source, source + "/notes.txt"});
    EXPECT_FALSE(session->review().isChanged(rowOf("song.mp3")));
    EXPECT_FALSE(session->review().isChanged(rowOf("notes.txt")));

    // A refused row changes nothing.
    const std::vector<PlanEntry> before = session->review().rows();
    const std::string plan = pallisto::testing::readFile(workFile(Workflow::planName));
    // The subfolder name is refused, and the edit is all or nothing: neither of the two rows
    // changes and the file keeps its bytes.
    session->review().changeDestination({song.source, source + "/report.pdf"}, "doc",
                                        std::string(".bad"));
    ASSERT_TRUE(session->review().editError());
    EXPECT_EQ(session->review().rows(), before);
    EXPECT_EQ(pallisto::testing::readFile(workFile(Workflow::planName)), plan);

    // No destination root: nothing at all, the message stays.
    session->setRootMode(false);
    session->review().changeDestination({song.source}, "doc", std::nullopt);
    EXPECT_TRUE(session->review().editError());
    EXPECT_EQ(session->review().rows(), before);
    session->setRootMode(true);

    // A save refused by a held lock: the rows on screen are the saved ones.
    {
        std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(work());
        ASSERT_TRUE(lock);
        // Made just before the edit, so it counts the signals of this one alone; a refused save
        // must not announce rows that did not change.
        QSignalSpy rowsChanged(&session->review(), &ReviewFlow::rowsChanged);
        session->review().keepInPlace({song.source});
        ASSERT_TRUE(session->review().editError());
        EXPECT_EQ(session->review().rows(), before);
        EXPECT_EQ(rowsChanged.count(), 0);
        EXPECT_EQ(pallisto::testing::readFile(workFile(Workflow::planName)), plan);
    }
    // And the problems are those of the saved rows: a source gone shows on recheck.
    ::unlink((source + "/report.pdf").c_str());
    // The same edit goes through once the lock is released. Saving it starts a recheck in the
    // background, hence the wait before the problems are read.
    session->review().keepInPlace({song.source});
    EXPECT_FALSE(session->review().editError());
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_EQ(session->review().problemsBySource().count(source + "/report.pdf"), 1u);
}

TEST_F(SessionFlowTest, APlanChangedOutsideIsReadAgainNeverOverwrittenNorApplied) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    const std::string planPath = workFile(Workflow::planName);
    auto rowOf = [&](const std::string& name) {
        for (const PlanEntry& row : session->review().rows()) {
            if (row.source == source + "/" + name) return row;
        }
        ADD_FAILURE() << name;
        return PlanEntry{};
    };
    // Reads the file anew at each call, so it can be compared with the rows on screen at any
    // moment.
    const auto onDisk = [&] { return PlanFile::decode(pallisto::testing::readFile(planPath)); };
    const QString notice = testing::keyText(key::planChangedOutside);

    // A keep made by the tool meanwhile: the window's next edit reads the plan again instead
    // of writing its own rows over it, and says so.
    PlanEdit::update(work(), [&](std::vector<PlanEntry> rows) {
        for (PlanEntry& row : rows) {
            if (row.source == source + "/notes.txt") row = PlanEdit::keepInPlace(row);
        }
        return rows;
    });
    // The session still holds the rows from its scan. The outside keep is taken in and this edit
    // is dropped, so report.pdf is not skipped until the edit is made again.
    session->review().keepInPlace({source + "/report.pdf"});
    ASSERT_TRUE(session->review().editError());
    EXPECT_EQ(session->review().editError()->key(), notice);
    EXPECT_EQ(rowOf("notes.txt").rule, PlanRule::skipped);
    EXPECT_NE(rowOf("report.pdf").rule, PlanRule::skipped);
    EXPECT_EQ(onDisk(), session->review().rows());
    // The next edit saves as usual.
    session->review().keepInPlace({source + "/report.pdf"});
    EXPECT_FALSE(session->review().editError());
    EXPECT_EQ(rowOf("report.pdf").rule, PlanRule::skipped);
    EXPECT_EQ(onDisk(), session->review().rows());
    // Brings back both rows, so that no row is skipped when the prepared apply is later compared
    // with the plan by row count.
    session->review().restoreSuggested({source + "/report.pdf", source + "/notes.txt"});

    // Two destinations swapped by hand, same size: apply prepares nothing and the table shows
    // the plan as it now is; prepared afterwards, it moves what the table shows.
    std::vector<PlanEntry> swapped = onDisk();
    ASSERT_GE(swapped.size(), 2u);
    // Exchanging two texts leaves the file length the same, so a check by size alone would miss
    // the change.
    std::swap(swapped[0].destination, swapped[1].destination);
    pallisto::testing::writeFile(planPath, PlanFile::encode(swapped));
    session->setStage(Stage::apply);
    ASSERT_TRUE(testing::waitIdle(*session));
    session->run().prepareApply();
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_FALSE(session->run().preparedApply());
    ASSERT_TRUE(session->run().runError());
    EXPECT_EQ(session->run().runError()->key(), notice);
    EXPECT_EQ(session->review().rows(), swapped);
    // The refused attempt has already read the plan again, so this second one finds screen and
    // file in agreement.
    ASSERT_TRUE(prepare(*session));
    EXPECT_EQ(session->run().preparedApply()->rows().size(), swapped.size());
    for (const PlanEntry& row : session->run().preparedApply()->rows()) {
        // Prepared rows are matched with the shown ones by file name, which is enough because the
        // files lie directly in the source.
        EXPECT_EQ(row.destination, rowOf(std::string(lastComponent(row.source))).destination);
    }
    session->run().dismissPreparedApply();

    // Emptied to its header: no rows, nothing to confirm, no run.
    pallisto::testing::writeFile(planPath, PlanFile::encode({}));
    session->run().prepareApply();
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_FALSE(session->run().preparedApply());
    EXPECT_TRUE(session->review().rows().empty());
    EXPECT_EQ(session->run().applyBlock(), ApplyBlock::of(ApplyBlock::Case::noPlan));
    EXPECT_FALSE(itemExists(workFile(Workflow::logName)));
}

TEST_F(SessionFlowTest, AnApplyWithNothingToMoveIsRefused) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    std::set<std::string> all;
    for (const PlanEntry& row : session->review().rows()) all.insert(row.source);
    session->review().keepInPlace(all);
    ASSERT_FALSE(session->review().editError());
    // The edit starts a recheck, and a working session blocks an apply, so the recheck has to end
    // before prepareApply is called.
    ASSERT_TRUE(testing::waitIdle(*session));
    session->run().prepareApply();
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_FALSE(session->run().preparedApply());
    ASSERT_TRUE(session->run().runError());
    // This is not the same as having no plan: rows exist but all are kept in place, so the refusal
    // has a message of its own.
    EXPECT_EQ(session->run().runError()->key(), testing::keyText(key::applyNothingToMove));
    EXPECT_FALSE(itemExists(workFile(Workflow::logName)));
}

TEST_F(SessionFlowTest, NothingChangesWhileAScanRuns) {
    const std::string source = makeSource();
    const std::string other = makeSource("other");
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    const std::vector<PlanEntry> rows = session->review().rows();
    {
        // Holds the scan at its task point, so the calls inside the block are made while the
        // session is working.
        TaskGate gate(TaskPoint::scan);
        session->setup().startScan();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_TRUE(session->isWorking());
        EXPECT_FALSE(session->setup().canScan());
        session->setRootMode(false);
        EXPECT_TRUE(session->rootMode());
        session->acceptDroppedFolder(other, FolderRole::source);
        session->useDefaultWorkFolder();
        // The picker would hand over a folder at once, so an unchanged source shows that
        // chooseFolder itself refuses, not that nothing was picked.
        session->setFolderPicker([&](const QString&) { return std::optional(other); });
        session->chooseFolder(FolderRole::source);
        EXPECT_EQ(session->source(), source);
        EXPECT_EQ(session->workFolder(), work());
        session->review().keepInPlace({rows[0].source});
        session->review().changeDestination({rows[0].source}, "doc", std::nullopt);
        // If accepted, this would leave the plan without rows.
        session->review().saveRows({});
        EXPECT_EQ(session->review().rows(), rows);
        EXPECT_EQ(session->run().applyBlock(), ApplyBlock::of(ApplyBlock::Case::busy));
    }
    // The gate is released at the end of the block; the scan then finishes without an error,
    // undisturbed by the refused calls.
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_FALSE(session->setup().scanError());
}

}  // namespace
}  // namespace pallisto::app
