#include "core/apply.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "apply_fixture.h"
#include "core/digest.h"
#include "core/error.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/sys.h"
#include "core/undo.h"
#include "expect_error.h"
#include "fault_injection.h"
#include "test_support.h"

namespace pallisto {

// Readable failures.
[[maybe_unused]] static void PrintTo(const PallistoError& e, std::ostream* out) {
    *out << e.errorDescription();
}

namespace {

using testing::errorOf;
using testing::FaultInjection;
using testing::SysCall;
using testing::TempDir;
using testing::writeFile;

// Records every progress report.
struct Recorder {
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    std::function<bool()> cancelWhen = [] { return false; };
    RunControl control() {
        return RunControl{
            [this] { return cancelWhen(); },
            [this](std::int64_t done, std::int64_t total) { reports.emplace_back(done, total); }};
    }
};

// A source folder of three files and a folder, a destination root, and the work files.
class ApplyTest : public ::testing::Test {
  protected:
    void SetUp() override { makeScene(); }

    // Starts a case again from a fresh scene.
    void freshScene() {
        std::filesystem::remove_all(dir.path());
        makeScene();
    }

    void makeScene() {
        writeFile(src + "/a.txt", "alpha");
        writeFile(src + "/b.pdf", "bravo!");
        writeFile(src + "/c.zip", "charlie");
        writeFile(src + "/photos/one.jpg", "1");
        writeFile(src + "/photos/two.jpg", "22");
        testing::makeDirs(dst);
        manifest = testing::scanTree(src);
        plan = {row("a.txt", "/doc/a.txt"), row("b.pdf", "/doc/b.pdf", PlanRule::duplicate),
                row("c.zip", "/zip/c.zip"), row("photos", "/other/photos", PlanRule::folder)};
        save();
    }

    PlanEntry row(const std::string& name, const std::string& destination,
                  PlanRule rule = PlanRule::byExtension) const {
        return testing::planRow(manifest, src, name, dst + destination, rule);
    }

    void save(RunMode mode = RunMode::normal) {
        testing::writeWorkFiles(work, manifest, plan, mode);
    }

    PreparedApply prepare(bool resume = false) const {
        return Workflow::prepareApply({.outDir = work, .resume = resume});
    }

    std::vector<MoveLogEntry> logEntries() const {
        return MoveLog::read(work + "/moves.log").entries;
    }

    bool lockIsFree() const {
        try {
            return WorkFolderLock::acquire(work).has_value();
        } catch (const PallistoError&) {
            return false;
        }
    }

    // Every planned item at its destination with its recorded content, each logged once.
    void expectAllMoved() const {
        std::set<std::string> logged;
        for (const auto& e : logEntries()) EXPECT_TRUE(logged.insert(e.source).second) << e.source;
        for (const auto& r : plan) {
            if (r.rule == PlanRule::skipped) continue;
            EXPECT_FALSE(itemExists(r.source)) << r.source;
            EXPECT_TRUE(itemExists(r.destination)) << r.destination;
            EXPECT_EQ(logged.count(r.source), 1u) << r.source;
            if (!r.sha256.empty()) {
                EXPECT_EQ(fileDigest(r.destination), r.sha256);
            }
        }
        EXPECT_EQ(logged.size(), plan.size());
    }

    TempDir dir;
    std::string src = dir / "src";
    std::string dst = dir / "dst";
    std::string work = dir / "work";
    std::vector<ManifestEntry> manifest;
    std::vector<PlanEntry> plan;
};

TEST_F(ApplyTest, MovesLogsAndReports) {
    auto prepared = prepare();
    EXPECT_EQ(prepared.rows(), plan);
    EXPECT_FALSE(lockIsFree());
    EXPECT_EQ(prepared.summaryLines(),
              (std::vector<std::string>{"Apply: 4 moves, 21 bytes", "  duplicate: 1", "  folder: 1",
                                        "  extension: 2",
                                        "  already done: 0, recovered (moved but unlogged): 0, "
                                        "skipped rows: 0"}));
    EXPECT_EQ(prepared.moveCount(), 4);
    EXPECT_TRUE(prepared.hasWork());
    EXPECT_FALSE(prepared.appendToExistingLog());

    Recorder recorder;
    const auto result = Workflow::executeApply(std::move(prepared), recorder.control());
    EXPECT_EQ(result, (ApplyResult{4, 0, 21, false}));
    EXPECT_EQ(recorder.reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                    {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    EXPECT_TRUE(lockIsFree());
    expectAllMoved();
    const auto entries = logEntries();
    ASSERT_EQ(entries.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].source, plan[i].source);
        EXPECT_EQ(entries[i].destination, plan[i].destination);
        EXPECT_EQ(entries[i].sha256, plan[i].sha256);
        EXPECT_EQ(entries[i].size, plan[i].size);
        EXPECT_EQ(entries[i].timestamp.size(), std::string("2024-05-01T08:09:10Z").size());
    }
    EXPECT_EQ(testing::listTree(src), std::vector<std::string>{});

    // A second run must resume; resuming a finished run has nothing left to do.
    EXPECT_EQ(errorOf([&] { prepare(); }), PallistoError::logExists(work + "/moves.log"));
    EXPECT_TRUE(lockIsFree());
    auto again = prepare(true);
    EXPECT_EQ(again.alreadyDone(), 4);
    EXPECT_FALSE(again.hasWork());
}

TEST_F(ApplyTest, PlanWithoutWorkStillOpensTheLog) {
    for (auto& r : plan) {
        r.rule = PlanRule::skipped;
        r.destination.clear();
    }
    save();
    auto prepared = prepare();
    EXPECT_FALSE(prepared.hasWork());
    EXPECT_EQ(prepared.totalBytes(), 0);
    EXPECT_EQ(prepared.summaryLines(),
              (std::vector<std::string>{
                  "Apply: 0 moves, 0 bytes",
                  "  already done: 0, recovered (moved but unlogged): 0, skipped rows: 4"}));
    Recorder recorder;
    EXPECT_EQ(Workflow::executeApply(std::move(prepared), recorder.control()), ApplyResult{});
    EXPECT_EQ(recorder.reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
    EXPECT_EQ(testing::readFile(work + "/moves.log"), "timestamp,source,destination,sha256,size\n");
    EXPECT_FALSE(Workflow::hasOpenRun(work));
}

// The plan is decoded a piece at a time; one that does not decode is reported as its whole text
// says, after a manifest that cannot be read, and a plan that is no text is missing.
TEST_F(ApplyTest, APlanThatDoesNotDecodeIsReportedAsItsWholeTextSays) {
    const std::string header = "source,destination,rule,size,sha256,note\n";
    const std::string good = "/s/a,/d/doc/a,extension,1,,\n";
    const struct {
        const char* what;
        std::string text;
        PallistoError expected;
    } cases[] = {
        {"bad row", header + good + "/s/b,/d/b,Other,1,,\n",
         PallistoError::planInvalid("bad row 3")},
        {"quote after a bad row", header + "/s/b,/d/b,Other,1,,\n" + good + "/s/\"c,,,,,\n",
         PallistoError::planInvalid("unterminated quoted field")},
        {"no header", good, PallistoError::planInvalid("unexpected header")},
        {"bad row, then no text", header + "/s/b,/d/b,Other,1,,\n/s/\xff,,,,,\n",
         PallistoError::planMissing(work + "/plan.csv")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(work + "/plan.csv", c.text);
        EXPECT_EQ(errorOf([&] { prepare(); }), c.expected);
        EXPECT_TRUE(lockIsFree());
    }
    std::filesystem::rename(work + "/manifest.csv", work + "/manifest.keep");
    writeFile(work + "/plan.csv", header + "/s/b,/d/b,Other,1,,\n");
    EXPECT_EQ(errorOf([&] { prepare(); }), PallistoError::manifestMissing(work + "/manifest.csv"));
    EXPECT_TRUE(lockIsFree());
}

TEST_F(ApplyTest, PreparationFailuresReleaseTheLock) {
    auto expectError = [&](const PallistoError& expected) {
        EXPECT_EQ(errorOf([&] { prepare(); }), expected);
        EXPECT_TRUE(lockIsFree());
    };
    std::filesystem::rename(work + "/plan.csv", work + "/plan.keep");
    expectError(PallistoError::planMissing(work + "/plan.csv"));
    writeFile(work + "/plan.csv", "source,destination\n");
    expectError(PallistoError::planInvalid("unexpected header"));
    std::filesystem::rename(work + "/plan.keep", work + "/plan.csv");
    std::filesystem::rename(work + "/manifest.csv", work + "/manifest.keep");
    expectError(PallistoError::manifestMissing(work + "/manifest.csv"));
    std::filesystem::rename(work + "/manifest.keep", work + "/manifest.csv");
    writeFile(work + "/moves.log", "timestamp,source\n");
    EXPECT_EQ(errorOf([&] { prepare(true); }), PallistoError::logInvalid("unexpected header"));
    EXPECT_TRUE(lockIsFree());
    std::filesystem::remove(work + "/moves.log");

    // Validation problems, one line each: the label first when there is one.
    writeFile(plan[0].source, "changed size");
    testing::setMtime(plan[0].source, 1000);
    plan[3].destination = plan[1].destination;
    plan[2].rule = PlanRule::skipped;
    save();
    const std::string a = plan[0].source;
    expectError(PallistoError::validationFailed({
        src + "/c.zip: skipped row has a destination",
        "a.txt: size changed since the manifest",
        "a.txt: modified time changed since the manifest",
        "duplicate destination: " + plan[1].source + " and " + plan[3].source + " -> " +
            plan[3].destination,
    }));
    EXPECT_FALSE(itemExists(work + "/moves.log"));
}

TEST_F(ApplyTest, SecondPreparationIsRefusedWhileTheFirstLives) {
    {
        auto first = prepare();
        EXPECT_EQ(errorOf([&] { prepare(); }), PallistoError::runAlreadyOpen());
        PreparedApply moved = std::move(first);  // the lock moves with it
        EXPECT_EQ(errorOf([&] { prepare(); }), PallistoError::runAlreadyOpen());
    }
    // Discarded without executing: the lock is gone with it.
    auto second = prepare();
    second = PreparedApply{};
    EXPECT_TRUE(lockIsFree());
}

TEST_F(ApplyTest, AnotherProcessHoldingAPreparedApplyBlocksPreparation) {
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int status = 0;
        try {
            auto held = prepare();
            char c = 'r';
            if (::write(ready[1], &c, 1) != 1) status = 2;
            if (::read(release[0], &c, 1) != 1) status = 3;
        } catch (...) {
            status = 1;
        }
        ::_exit(status);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(errorOf([&] { prepare(); }), PallistoError::runAlreadyOpen());
    ASSERT_EQ(::write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
    EXPECT_NO_THROW(prepare());
}

TEST_F(ApplyTest, CancellationBeforeTheFirstRowStillLogsRecoveredRows) {
    // c.zip was moved by an earlier run that never logged it.
    testing::makeDirs(dst + "/zip");
    std::filesystem::rename(plan[2].source, plan[2].destination);
    auto prepared = prepare(true);
    EXPECT_EQ(prepared.recoveredCount(), 1);
    EXPECT_EQ(prepared.moveCount(), 3);
    EXPECT_EQ(prepared.summaryLines().back(),
              "  already done: 0, recovered (moved but unlogged): 1, skipped rows: 0");

    Recorder recorder;
    recorder.cancelWhen = [] { return true; };
    const auto result = Workflow::executeApply(std::move(prepared), recorder.control());
    EXPECT_EQ(result, (ApplyResult{0, 1, 0, true}));
    EXPECT_TRUE(recorder.reports.empty());
    EXPECT_TRUE(lockIsFree());
    const auto entries = logEntries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].source, plan[2].source);
    EXPECT_TRUE(itemExists(plan[0].source));

    // Cancelling after two rows keeps those two; the rest follows on resume.
    int polls = 0;
    recorder.cancelWhen = [&] { return ++polls > 2; };
    EXPECT_EQ(Workflow::executeApply(prepare(true), recorder.control()),
              (ApplyResult{2, 0, 11, true}));
    EXPECT_EQ(Workflow::executeApply(prepare(true)), (ApplyResult{1, 0, 3, false}));
    expectAllMoved();
}

TEST_F(ApplyTest, PreparationReportsValidationAndCanBeCancelled) {
    Recorder recorder;
    {
        auto prepared = Workflow::prepareApply({.outDir = work, .control = recorder.control()});
        EXPECT_EQ(recorder.reports, (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                        {0, 4}, {1, 4}, {2, 4}, {3, 4}, {4, 4}}));
    }
    recorder.cancelWhen = [] { return true; };
    EXPECT_EQ(
        errorOf([&] { Workflow::prepareApply({.outDir = work, .control = recorder.control()}); }),
        PallistoError::cancelled());
    EXPECT_TRUE(lockIsFree());
    EXPECT_FALSE(itemExists(work + "/moves.log"));
}

TEST_F(ApplyTest, DestinationAppearingAfterValidationStopsTheRun) {
    auto prepared = prepare();
    writeFile(plan[1].destination, "someone else's");
    const auto error = errorOf([&] { Workflow::executeApply(std::move(prepared)); });
    EXPECT_EQ(error,
              PallistoError::moveFailed(plan[1].source, plan[1].destination, "destination exists"));
    EXPECT_TRUE(lockIsFree());
    EXPECT_TRUE(itemExists(plan[1].source));
    EXPECT_EQ(testing::readFile(plan[1].destination), "someone else's");
    EXPECT_TRUE(itemExists(plan[2].source));  // the run stopped at b.pdf
    ASSERT_EQ(logEntries().size(), 1u);
    EXPECT_EQ(logEntries()[0].source, plan[0].source);
    EXPECT_EQ(
        errorOf([&] { prepare(true); }),
        PallistoError::validationFailed({"b.pdf: destination exists: " + plan[1].destination}));
}

// A dangling link planted after validation where a folder is to be made: the run stops at the
// link, naming it, and nothing goes through it.
TEST_F(ApplyTest, AFolderPlantedAsALinkStopsTheRun) {
    for (const char* planted : {"/deep", "/deep/doc"}) {
        SCOPED_TRACE(planted);
        std::filesystem::remove_all(dst + "/deep");
        plan[0].destination = dst + "/deep/doc/a.txt";
        save();
        auto prepared = prepare();
        if (std::string(planted) == "/deep/doc") testing::makeDirs(dst + "/deep");
        testing::makeSymlink(dir / "nowhere", dst + planted);
        // The walk finds the link where it would make the folder, and goes no further.
        EXPECT_EQ(errorOf([&] { Workflow::executeApply(std::move(prepared)); }),
                  PallistoError::folderNotReal(dst + planted));
        EXPECT_TRUE(lockIsFree());
        EXPECT_TRUE(itemExists(plan[0].source));
        EXPECT_TRUE(logEntries().empty());
        std::filesystem::remove(work + "/moves.log");
    }
}

// The folders of a move are kept open from one move to the next: a folder swapped between two
// moves is met as a fresh walk meets it. A link in place of the destination's category folder
// or of the source folder stops the run, naming it, and nothing goes through it (nor into the
// folder moved away); a category folder gone is made again and logged again.
TEST_F(ApplyTest, AFolderSwappedBetweenMovesIsMetAsAWalkMeetsIt) {
    struct Case {
        const char* name;
        std::string folder;  // swapped once a.txt is in dst/doc, before b.pdf follows
        bool link;           // a link to the folder moved away, or nothing in its place
    };
    for (const Case& c : {Case{"category folder to a link", dst + "/doc", true},
                          Case{"source folder to a link", src, true},
                          Case{"category folder gone", dst + "/doc", false}}) {
        SCOPED_TRACE(c.name);
        freshScene();
        auto prepared = prepare();
        const std::string away = c.folder + ".away";
        const RunControl control{nullptr, [&](std::int64_t done, std::int64_t) {
                                     if (done != 1) return;
                                     std::filesystem::rename(c.folder, away);
                                     if (c.link) testing::makeSymlink(away, c.folder);
                                 }};
        const std::string sourceFolder = c.folder == src ? away : src;
        if (c.link) {
            EXPECT_EQ(errorOf([&] { Workflow::executeApply(std::move(prepared), control); }),
                      PallistoError::folderNotReal(c.folder));
            EXPECT_TRUE(lockIsFree());
            EXPECT_TRUE(itemExists(sourceFolder + "/b.pdf"));
            EXPECT_FALSE(itemExists(plan[1].destination));
            EXPECT_FALSE(itemExists(dst + "/doc.away/b.pdf"));
            ASSERT_EQ(logEntries().size(), 1u);
            EXPECT_EQ(logEntries()[0].source, plan[0].source);
            continue;
        }
        EXPECT_EQ(Workflow::executeApply(std::move(prepared), control).moved, 4);
        EXPECT_TRUE(itemExists(away + "/a.txt"));
        EXPECT_TRUE(itemExists(plan[1].destination));
        const auto made = MoveLog::read(work + "/moves.log").createdFolders;
        EXPECT_EQ(std::count(made.begin(), made.end(), dst + "/doc"), 2);
    }
}

// A partial download that appears beside an item while the run moves others holds that item
// back, however its name came (made, or renamed in) and whether or not the folder can be
// watched for names made in it.
TEST_F(ApplyTest, APartialDownloadAppearingDuringTheRunHoldsItsItemBack) {
    struct Case {
        const char* name;
        std::string partial;  // made beside c.zip once a.txt is moved
        bool renamedIn;
        bool watchFails;
    };
    for (const Case& c : {Case{"made", "c.zip.part", false, false},
                          Case{"renamed in", "c.zip.download", true, false},
                          Case{"made, no watch", "c.zip.crdownload", false, true}}) {
        SCOPED_TRACE(c.name);
        freshScene();
        auto prepared = prepare();
        const RunControl control{nullptr, [&](std::int64_t done, std::int64_t) {
                                     if (done != 1) return;
                                     if (!c.renamedIn) return writeFile(src + "/" + c.partial, "");
                                     writeFile(dir / "elsewhere", "");
                                     std::filesystem::rename(dir / "elsewhere",
                                                             src + "/" + c.partial);
                                 }};
        std::optional<FaultInjection> noWatch;
        if (c.watchFails) noWatch.emplace(SysCall::inotifyInit1, 1, EMFILE, FaultInjection::always);
        const ApplyResult result = Workflow::executeApply(std::move(prepared), control);
        EXPECT_EQ(result.stillBeingWritten, std::vector<std::string>{plan[2].source});
        EXPECT_EQ(result.moved, 3);
        EXPECT_TRUE(itemExists(plan[2].source));
        EXPECT_TRUE(itemExists(plan[3].destination));
    }
}

TEST_F(ApplyTest, MovedButUnloggedItemIsRecoveredOnResume) {
    // The second row's line fails to be written (after the header and the lines of the folder
    // and the first row): its move is made and then not logged, as when the process dies
    // between the two.
    for (SysCall call : {SysCall::write, SysCall::fsync}) {
        SCOPED_TRACE(testing::describe(call));
        freshScene();
        auto prepared = prepare();
        PallistoError error = PallistoError::cancelled();
        {
            // write: header, the line of doc/, row 1, row 2; fsync: temporary header file,
            // work folder, doc/ creation, its line, row 1, row 2.
            FaultInjection fault(call, call == SysCall::write ? 4 : 6, EIO);
            error = errorOf([&] { Workflow::executeApply(std::move(prepared)); });
            EXPECT_TRUE(fault.fired());
        }
        EXPECT_EQ(error, PallistoError::logWriteFailed(errorText(EIO)));
        EXPECT_TRUE(lockIsFree());
        EXPECT_TRUE(itemExists(plan[1].destination));
        EXPECT_FALSE(itemExists(plan[1].source));

        // A failed write leaves the move unlogged; after a failed flush the line was written but
        // may not have reached the disk, and it is read back here from the page cache.
        auto resumed = prepare(true);
        const bool unlogged = call == SysCall::write;
        EXPECT_EQ(resumed.recovered(),
                  unlogged ? std::vector<PlanEntry>{plan[1]} : std::vector<PlanEntry>{});
        EXPECT_EQ(resumed.alreadyDone(), unlogged ? 1 : 2);
        EXPECT_EQ(Workflow::executeApply(std::move(resumed)).recovered, unlogged ? 1 : 0);
        expectAllMoved();
    }
}

// Every file-system call apply makes, failing at each point of a run with each error: the
// error is the one designed for the call, the lock is released, and a resume completes the run
// with nothing lost.
TEST_F(ApplyTest, InjectedFaultsLoseNothing) {
    const std::vector<int> errors = {EIO, ENOSPC, EXDEV, EACCES};
    int scenario = 0;
    for (SysCall call : {SysCall::mkdirat, SysCall::openat, SysCall::renameat2, SysCall::write,
                         SysCall::fsync, SysCall::open}) {
        int nth = 1;
        for (;; ++nth, ++scenario) {
            const int injected = errors[static_cast<std::size_t>(scenario) % errors.size()];
            SCOPED_TRACE(testing::describe(call) + " #" + std::to_string(nth) + " " +
                         errorText(injected));
            freshScene();
            auto prepared = prepare();
            bool fired = false;
            std::string failure;
            try {
                FaultInjection fault(call, nth, injected);
                try {
                    Workflow::executeApply(std::move(prepared));
                } catch (...) {
                    fired = fault.fired();
                    throw;
                }
                fired = fault.fired();
                // The look for writers before each move opens folders and files as it can: a
                // failed open there only means it could not look, and the move goes on or
                // fails on its own. Every other fault that fired must stop the run.
                EXPECT_TRUE(!fired || call == SysCall::openat)
                    << "a fault that fired must stop the run";
            } catch (const PallistoError& e) {
                failure = e.errorDescription();
                // The system's own text for the injected error, in the designed case.
                const auto& payload = e.payload();
                if (e.errorCase() == PallistoError::Case::moveFailed) {
                    EXPECT_EQ(call, SysCall::renameat2);
                    EXPECT_EQ(payload.at(2), errorText(injected));
                } else {
                    EXPECT_EQ(e.errorCase(), PallistoError::Case::logWriteFailed) << failure;
                    EXPECT_EQ(payload.at(0), errorText(injected));
                }
            } catch (const SystemError& e) {
                // Folder failures come as the system layer's own error, naming call and path.
                failure = e.what();
                EXPECT_EQ(e.code().value(), injected) << failure;
                // A folder's flush names fsync for the open it begins with.
                EXPECT_TRUE(e.call() == testing::describe(call) ||
                            (call == SysCall::open && e.call() == "fsync"))
                    << failure;
                EXPECT_FALSE(e.path().empty()) << failure;
                EXPECT_TRUE(call == SysCall::mkdirat || call == SysCall::openat ||
                            call == SysCall::fsync || call == SysCall::open)
                    << failure;
            }
            EXPECT_TRUE(fired || failure.empty()) << failure;
            if (!fired) break;  // past the run's last call of this kind
            EXPECT_TRUE(lockIsFree());
            // Nothing is half-done: each item is at its source or its destination.
            for (const auto& r : plan) EXPECT_NE(itemExists(r.source), itemExists(r.destination));

            Workflow::executeApply(prepare(true));
            expectAllMoved();
        }
        EXPECT_GT(nth, 3) << "the run makes several calls of each kind";
    }
}

TEST_F(ApplyTest, ResumeCutsATornTail) {
    Workflow::executeApply(prepare(), RunControl{[] { return false; }, nullptr});
    // Undo by hand the last move and tear its log line, as a crash during the write would.
    std::filesystem::rename(plan[3].destination, plan[3].source);
    std::string text = testing::readFile(work + "/moves.log");
    text.resize(text.size() - 10);
    writeFile(work + "/moves.log", text);

    auto resumed = prepare(true);
    EXPECT_TRUE(resumed.truncatedTail());
    EXPECT_EQ(resumed.alreadyDone(), 3);
    EXPECT_EQ(resumed.rows(), std::vector<PlanEntry>{plan[3]});
    EXPECT_EQ(Workflow::executeApply(std::move(resumed)).moved, 1);
    const auto contents = MoveLog::read(work + "/moves.log");
    EXPECT_FALSE(contents.truncatedTail);
    expectAllMoved();
}

TEST_F(ApplyTest, RootModeFoldersAreRealAndSecretsPrivate) {
    // In place: the category folders live in the source folder itself.
    plan = {row("a.txt", ""), row("b.pdf", ""), row("c.zip", "")};
    plan[0].destination = src + "/_secrets/a.txt";
    plan[0].rule = PlanRule::credential;
    plan[1].destination = src + "/doc/b.pdf";
    plan[2].destination = src + "/zip/c.zip";
    testing::makeDirs(src + "/zip");
    manifest = testing::scanTree(src);
    manifest.erase(std::remove_if(manifest.begin(), manifest.end(),
                                  [](const ManifestEntry& e) { return e.path == "zip"; }),
                   manifest.end());
    save(RunMode::root);

    auto prepared = prepare();
    EXPECT_TRUE(prepared.rootMode());
    // The category folder is swapped for a link after validation.
    std::filesystem::remove(src + "/zip");
    testing::makeSymlink(dst, src + "/zip");
    EXPECT_EQ(errorOf([&] { Workflow::executeApply(std::move(prepared)); }),
              PallistoError::reservedFolderNotDirectory(src + "/zip"));
    EXPECT_TRUE(lockIsFree());
    EXPECT_EQ(logEntries().size(), 2u);
    EXPECT_TRUE(itemExists(plan[2].source));
    struct stat st {};
    ASSERT_EQ(::lstat((src + "/_secrets").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat((src + "/doc").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0077, 0u);
}

// A run whose first move failed leaves a log with its header only: there is nothing to undo,
// so the advice is to resume once the cause is fixed, and resuming completes the run.
TEST_F(ApplyTest, LogWithoutMovesAdvisesResume) {
    {
        FaultInjection fault(SysCall::renameat2, 2, EACCES);  // the first is the header's
        EXPECT_EQ(errorOf([&] { Workflow::executeApply(prepare()); }).errorCase(),
                  PallistoError::Case::moveFailed);
    }
    ASSERT_TRUE(logEntries().empty());
    EXPECT_EQ(errorOf([&] { prepare(); }), PallistoError::logHoldsNoMoves(work + "/moves.log"));
    EXPECT_EQ(Workflow::executeApply(prepare(true)).moved, 4);
    expectAllMoved();
}

// A move made but never logged (the log write failed on a full disk, as when the process dies
// between the two): undo finds it from the plan, logs it as recovered and puts everything back.
TEST_F(ApplyTest, UndoRestoresAMoveMadeButNotLogged) {
    auto prepared = prepare();
    PallistoError error = PallistoError::cancelled();
    {
        // The first write is the header, the second the line of doc/, the fourth the second
        // row's line.
        FaultInjection fault(SysCall::write, 4, ENOSPC);
        error = errorOf([&] { Workflow::executeApply(std::move(prepared)); });
    }
    EXPECT_EQ(error, PallistoError::logWriteFailed("No space left on device"));
    ASSERT_TRUE(itemExists(plan[1].destination));
    ASSERT_EQ(logEntries().size(), 1u);

    PreparedUndo undo = Workflow::prepareUndo({.outDir = work});
    EXPECT_EQ(undo.recovered(), std::vector<PlanEntry>{plan[1]});
    EXPECT_EQ(undo.count(), 2u);
    const UndoResult result = Workflow::executeUndo(std::move(undo));
    EXPECT_EQ(result.restored, 2);
    EXPECT_EQ(result.recovered, 1);
    EXPECT_TRUE(result.skipped.empty());
    ASSERT_TRUE(result.renamedLog);
    EXPECT_FALSE(result.archiveFailure);
    for (const auto& r : plan) EXPECT_TRUE(itemExists(r.source)) << r.source;
    // The archived log names both moves, the recovered one last.
    const auto archived = MoveLog::read(*result.renamedLog).entries;
    ASSERT_EQ(archived.size(), 2u);
    EXPECT_EQ(archived[1].source, plan[1].source);
    EXPECT_FALSE(itemExists(work + "/moves.log"));
}

// What the system-call seam saw: folders flushed and renames made, in order.
struct CallTrace {
    static inline std::vector<std::string> calls;
    static inline std::map<int, std::string> openPaths;
    static inline SysCalls saved{};

    static int open(const char* path, int flags, mode_t mode) {
        const int fd = saved.open(path, flags, mode);
        if (fd >= 0) openPaths[fd] = path;
        return fd;
    }
    static int fsync(int fd) {
        calls.push_back("fsync " + openPaths[fd]);
        return saved.fsync(fd);
    }
    static int renameat2(int a, const char* from, int b, const char* to, unsigned flags) {
        calls.push_back("rename " + std::string(from));
        return saved.renameat2(a, from, b, to, flags);
    }
    CallTrace() {
        saved = sys();
        calls.clear();
        openPaths.clear();
        sys().open = &open;
        sys().fsync = &fsync;
        sys().renameat2 = &renameat2;
    }
    ~CallTrace() { sys() = saved; }
};

// Archiving says the run is undone, so every folder undo renamed into or out of is flushed
// after its renames and before the log is archived (or, for the folders the run made, removed
// and their parent flushed).
TEST_F(ApplyTest, UndoFlushesEveryFolderItRenamedInBeforeArchiving) {
    Workflow::executeApply(prepare());
    std::vector<std::string> calls;
    {
        CallTrace trace;
        const UndoResult result = Workflow::executeUndo(Workflow::prepareUndo({.outDir = work}));
        ASSERT_TRUE(result.renamedLog);
        calls = CallTrace::calls;
    }
    const auto at = [&](const std::string& call) {
        return std::find(calls.begin(), calls.end(), call) - calls.begin();
    };
    const auto archive = at("rename " + work + "/moves.log");
    ASSERT_LT(archive, static_cast<std::ptrdiff_t>(calls.size()));
    std::ptrdiff_t lastRestore = 0;
    // Moves are renames between open folders: the trace sees the names.
    for (const auto& r : plan)
        lastRestore =
            std::max(lastRestore, at("rename " + std::string(lastComponent(r.destination))));
    for (const auto& r : plan) {
        const std::string made = parentPath(r.destination);
        EXPECT_FALSE(itemExists(made)) << made;
        for (const std::string& folder : {parentPath(r.source), parentPath(made)}) {
            const auto synced = at("fsync " + folder);
            EXPECT_GT(synced, lastRestore) << folder;
            EXPECT_LT(synced, archive) << folder;
        }
    }
}

TEST(Confirmation, MatchesTheTypedCount) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {"12", true},
        {"  12 \n", true},
        {"\t12\r\n", true},
        {"\xc2\xa0"
         "12\xe2\x80\x83",
         true},  // no-break space, em space
        {"012", false},
        {"12 moves", false},
        {"+12", false},
        {"1 2", false},
        {"", false},
        {"   ", false},
        {std::nullopt, false},
    };
    for (const auto& [typed, expected] : cases) {
        SCOPED_TRACE(typed.value_or("(absent)"));
        EXPECT_EQ(Confirmation::matches(typed, 12), expected);
    }
    EXPECT_TRUE(Confirmation::matches("0", 0));
    EXPECT_FALSE(Confirmation::matches("", 0));
}

}  // namespace
}  // namespace pallisto
