// The session's run flow over real folders: the apply block, apply with its confirmation,
// progress and stop, verify, undo of the open run and of earlier runs, and finish.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/model/string_keys.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/work_folder.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app {
namespace {

using testing::keyText;
using testing::SessionFlowTest;
using testing::TaskGate;

using Block = ApplyBlock::Case;

// Walks one session through three answers of applyBlock: noPlan before a scan, no block after a
// clean scan, and a problem count once a damaged plan is loaded. The extra file gives the plan a
// fourth row, because makeSource alone yields three and rows[3] is used below.
TEST_F(SessionFlowTest, ApplyBlock) {
    const std::string source = makeSource();
    pallisto::testing::writeFile(source + "/more.txt", "more");
    auto session = makeSession(source);
    EXPECT_EQ(session->run().applyBlock(), ApplyBlock::of(Block::noPlan));
    ASSERT_TRUE(scan(*session));
    EXPECT_EQ(session->run().applyBlock(), std::nullopt);

    // Problems count rows once, however many each has, and the plan's own problems.
    std::vector<PlanEntry> rows = session->review().rows();
    // Rows 1 and 2 lose their source files, so each has a problem of its own. Row 0 is given two
    // separate ones below: a changed source and an occupied destination.
    for (std::size_t i = 1; i < 3; ++i) ::unlink(rows[i].source.c_str());
    pallisto::testing::writeFile(rows[0].source, "changed size");
    pallisto::testing::makeDirs(parentPath(rows[0].destination));
    pallisto::testing::writeFile(rows[0].destination, "in the way");
    // A copy of the last row under a source path outside the scanned folder. It is added as a
    // fifth row, so the plan on disk no longer matches what the scan produced.
    PlanEntry stranger = rows[3];
    stranger.source = dirs_ / "elsewhere/x.txt";
    rows.push_back(stranger);
    pallisto::testing::writeFile(workFile(Workflow::planName), PlanFile::encode(rows));
    ASSERT_FALSE(session->review().loadPlan());
    // The problems are only complete once the session is idle again, so the counts must not be
    // read before this wait.
    ASSERT_TRUE(testing::waitIdle(*session));
    ASSERT_GE(session->review().problemsBySource().at(rows[0].source).size(), 2u);
    ASSERT_FALSE(session->review().generalProblems().empty());
    // The first number is the count of distinct sources with problems, not of problems: row 0 has
    // at least two but adds one. The second number counts the problems that belong to the plan as
    // a whole.
    EXPECT_EQ(session->run().applyBlock(),
              ApplyBlock::problems(
                  static_cast<std::int64_t>(session->review().problemsBySource().size()),
                  static_cast<std::int64_t>(session->review().generalProblems().size())));
    // Rows 0, 1 and 2 were each damaged, so fewer than three sources here would mean that one kind
    // of damage went unnoticed.
    EXPECT_GE(session->review().problemsBySource().size(), 3u);
    session->run().prepareApply();
    EXPECT_EQ(session->run().busy(), Busy::none) << "blocked: nothing starts";
}

// Stops an apply partway and resumes it. An incomplete run must not block a further apply, while a
// complete one gives the applied block.
TEST_F(SessionFlowTest, ApplyBlockOfOpenRuns) {
    const std::string source = makeManySource("many", 200);
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    ASSERT_TRUE(prepare(*session));
    EXPECT_EQ(session->run().applyBlock(), std::nullopt)
        << "a prepared apply waits for confirmation";

    // Stop after the first reported move: the log stays open and resumable.
    QObject::connect(&session->run(), &RunFlow::progressChanged, [&] {
        // The stop is requested from inside the progress signal, so at least one move is already
        // done when it arrives. With 200 files there is enough left for the run to end early.
        if (session->run().progress().done >= 1) session->run().stopRun();
    });
    ASSERT_TRUE(confirm(*session));
    ASSERT_TRUE(session->run().applyResult());
    EXPECT_TRUE(session->run().applyResult()->cancelled);
    // Only an upper limit is checked, since how many more moves slip through before the stop takes
    // effect depends on timing.
    EXPECT_LT(session->run().applyResult()->moved, 200);
    EXPECT_TRUE(session->logPresent());
    ASSERT_EQ(session->restore().kind, SessionState::Case::applied);
    EXPECT_LT(session->restore().logged, 200);
    EXPECT_TRUE(session->run().applyAwaitsVerify());
    EXPECT_EQ(session->run().applyBlock(), std::nullopt) << "resumable";

    // Resuming moves the rest.
    QObject::disconnect(&session->run(), &RunFlow::progressChanged, nullptr, nullptr);
    // The stopping callback had to be disconnected first, or it would also stop this second run at
    // its first reported move.
    ASSERT_TRUE(prepare(*session));
    // The split depends on where the first run stopped, so the sum is checked: if 40 files had
    // moved, the preparation would offer 160 moves with 40 already done.
    EXPECT_EQ(
        session->run().preparedApply()->moveCount() + session->run().preparedApply()->alreadyDone(),
        200);
    ASSERT_TRUE(confirm(*session));
    EXPECT_FALSE(session->run().applyResult()->cancelled);
    EXPECT_EQ(session->restore(), SessionState::applied(200, 200));
    EXPECT_EQ(session->run().applyBlock(), ApplyBlock::of(Block::applied));
}

TEST_F(SessionFlowTest, ConfirmationAndProgress) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    ASSERT_TRUE(prepare(*session));
    EXPECT_EQ(session->run().preparedApply()->moveCount(), 3);

    // The typed text must be the move count, here 3. A wrong number, nothing, a word and a
    // repeated number are each refused, and the prepared apply stays so the user can try again.
    for (const char* typed : {"2", "", "three", "3 3"}) {
        session->run().confirmApply(typed);
        EXPECT_TRUE(session->run().preparedApply()) << typed;
        EXPECT_EQ(session->run().busy(), Busy::none);
    }

    std::vector<RunProgress> seen;
    QObject::connect(&session->run(), &RunFlow::progressChanged,
                     [&] { seen.push_back(session->run().progress()); });
    // Surrounding spaces and a newline are ignored, so this counts as 3. The busy state and status
    // line change before confirmApply returns, which is why both are checked ahead of the wait.
    session->run().confirmApply(" 3\n");
    EXPECT_EQ(session->run().busy(), Busy::applying);
    EXPECT_EQ(session->statusLine(), StatusLine::of(StatusLine::Case::moving));
    ASSERT_TRUE(testing::waitIdle(*session));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), (RunProgress{0, 3}));
    EXPECT_EQ(seen.back(), (RunProgress{3, 3}));
    // The third value is the bytes moved: "pdf" is 3, "mp3 data" is 8 and "notes" is 5, so 16 in
    // total.
    EXPECT_EQ(session->run().applyResult(), (ApplyResult{3, 0, 3 + 8 + 5, false}));
    EXPECT_TRUE(session->run().applyAwaitsVerify());

    seen.clear();
    ASSERT_TRUE(verify(*session));
    ASSERT_FALSE(seen.empty());
    // Progress starts again from zero for the verify. Without that reset the first signal would
    // still carry the 3 of 3 left by the apply.
    EXPECT_EQ(seen.front(), (RunProgress{0, 0}));
    EXPECT_FALSE(session->run().applyAwaitsVerify());
    EXPECT_TRUE(session->run().canFinish());
}

TEST_F(SessionFlowTest, AStoppedVerifyLeavesNoResult) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scanAndApply(*session));
    {
        // The gate holds the verify at a known point, so stopRun reaches a task that is certainly
        // running. The wait for idle has to come after this block, because a held task cannot
        // finish.
        TaskGate gate(TaskPoint::verify);
        session->run().startVerify();
        ASSERT_TRUE(gate.waitArrived());
        session->run().stopRun();
    }
    ASSERT_TRUE(testing::waitIdle(*session));
    // A stop is neither a success nor a failure: no result and no error is kept, and the run still
    // asks to be verified.
    EXPECT_FALSE(session->run().verifyResult());
    EXPECT_FALSE(session->run().runError());
    EXPECT_TRUE(session->run().applyAwaitsVerify());
}

// A verify result covers only the moves that existed when it ran. The test verifies a partial run,
// resumes it, and checks that the old result is dropped and cannot be used to finish.
TEST_F(SessionFlowTest, AVerifyDoesNotOutliveTheMovesItChecked) {
    const std::string source = makeManySource("many", 100);
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    ASSERT_TRUE(prepare(*session));
    QObject::connect(&session->run(), &RunFlow::progressChanged, [&] {
        // The connection stays active during the verify below, so the callback checks for
        // applying. Otherwise it could stop the verify as well.
        if (session->run().busy() == Busy::applying && session->run().progress().done >= 1) {
            session->run().stopRun();
        }
    });
    ASSERT_TRUE(confirm(*session));
    ASSERT_TRUE(session->run().applyResult()->cancelled);
    ASSERT_TRUE(verify(*session));
    EXPECT_FALSE(session->run().canFinish()) << "the run is incomplete";

    QObject::disconnect(&session->run(), &RunFlow::progressChanged, nullptr, nullptr);
    ASSERT_TRUE(prepare(*session));
    // Confirmed directly and not through the confirm helper, because the next check has to see the
    // state right after the start, before the moves are done.
    session->run().confirmApply(QString::number(session->run().preparedApply()->moveCount()));
    EXPECT_FALSE(session->run().verifyResult()) << "the new moves are not verified";
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_EQ(session->restore(), SessionState::applied(100, 100));
    // All 100 moves are logged, but none of them has been verified since the resume, so finish
    // does nothing and the run stays open.
    EXPECT_FALSE(session->run().canFinish());
    session->run().finish();
    EXPECT_TRUE(Workflow::hasOpenRun(work()));
}

TEST_F(SessionFlowTest, UndoOfTheOpenRun) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scanAndApply(*session));
    ASSERT_TRUE(session->run().applyAwaitsVerify());

    session->run().prepareUndo(std::nullopt);
    ASSERT_TRUE(testing::waitIdle(*session));
    ASSERT_TRUE(session->run().preparedUndo());
    EXPECT_EQ(session->run().preparedUndo()->count(), 3u);
    // The undo covers three files, so 4 is refused and the prepared undo remains, just as with a
    // mistyped apply.
    session->run().confirmUndo("4");
    EXPECT_TRUE(session->run().preparedUndo());
    session->run().dismissPreparedUndo();
    // The acquired lock is a temporary that is released at the end of this statement, so the undo
    // that follows can take it itself.
    EXPECT_TRUE(WorkFolderLock::acquire(work())) << "a dismissed undo frees the lock";

    ASSERT_TRUE(undo(*session));
    EXPECT_EQ(session->run().undoResult()->restored, 3);
    EXPECT_TRUE(session->run().undoResult()->skipped.empty());
    EXPECT_FALSE(session->logPresent());
    EXPECT_FALSE(session->run().applyAwaitsVerify()) << "nothing is left to verify";
    EXPECT_EQ(session->statusLine(), StatusLine::of(StatusLine::Case::restored));
    EXPECT_TRUE(pallisto::testing::readFile(source + "/song.mp3") == "mp3 data");

    // No log: the preparation fails inline.
    session->run().prepareUndo(std::nullopt);
    ASSERT_TRUE(testing::waitIdle(*session));
    ASSERT_TRUE(session->run().runError());
    EXPECT_EQ(session->run().runError()->failure()->pallisto()->errorCase(),
              PallistoError::Case::logMissing);
    EXPECT_FALSE(session->run().undoResult()) << "cleared when the preparation started";
}

// Failures while preparing are reported through runError with a specific case, and leave no
// prepared apply behind.
TEST_F(SessionFlowTest, RunFailuresAreInline) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));

    // The lock is held elsewhere.
    {
        // The lock lasts until the end of this block. The second preparation below therefore fails
        // because of the missing file and not because of the lock.
        std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(work());
        session->run().prepareApply();
        ASSERT_TRUE(testing::waitIdle(*session));
        ASSERT_TRUE(session->run().runError());
        EXPECT_EQ(session->run().runError()->failure()->pallisto()->errorCase(),
                  PallistoError::Case::runAlreadyOpen);
        EXPECT_FALSE(session->run().preparedApply());
    }

    // A source gone after the review: the apply refuses and the review shows why.
    const std::string gone = session->review().rows()[0].source;
    ::unlink(gone.c_str());
    ASSERT_FALSE(prepare(*session));
    ASSERT_TRUE(session->run().runError());
    EXPECT_EQ(session->run().runError()->failure()->pallisto()->errorCase(),
              PallistoError::Case::validationFailed);
    EXPECT_EQ(session->review().problemsBySource().count(gone), 1u);
    // One source with a problem and no general problems. The failed preparation has updated the
    // review, so the block now reflects the file that is gone.
    EXPECT_EQ(session->run().applyBlock(), ApplyBlock::problems(1, 0));
}

TEST_F(SessionFlowTest, NothingStartsWhileATaskRuns) {
    const std::string source = makeSource();
    const std::string other = makeSource("other");
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    {
        TaskGate gate(TaskPoint::prepareApply);
        session->run().prepareApply();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_TRUE(session->isWorking());
        EXPECT_FALSE(session->setup().canScan());
        EXPECT_EQ(session->run().applyBlock(), ApplyBlock::of(Block::busy));
        // These calls are made while the preparation is held at the gate. Each must be ignored:
        // root mode, source and work folder keep their values, and the busy state stays at
        // preparing.
        session->setRootMode(false);
        session->acceptDroppedFolder(other, FolderRole::source);
        session->useDefaultWorkFolder();
        session->run().startVerify();
        session->run().prepareUndo(std::nullopt);
        EXPECT_TRUE(session->rootMode());
        EXPECT_EQ(session->source(), source);
        EXPECT_EQ(session->workFolder(), work());
        EXPECT_EQ(session->run().busy(), Busy::preparing);
    }
    ASSERT_TRUE(testing::waitIdle(*session));
    ASSERT_TRUE(session->run().preparedApply());
    session->run().dismissPreparedApply();

    // While a scan runs, no verify or undo starts.
    pallisto::testing::writeFile(workFile(Workflow::logName), "");
    session->refreshWorkFolder();
    ::unlink(workFile(Workflow::logName).c_str());
    session->refreshWorkFolder();
    {
        TaskGate gate(TaskPoint::scan);
        session->setup().startScan();
        ASSERT_TRUE(gate.waitArrived());
        session->run().startVerify();
        session->run().prepareUndo(std::nullopt);
        session->run().prepareApply();
        // A scan does not count as a run, so busy stays none. It would change if any of the three
        // calls above had started something.
        EXPECT_EQ(session->run().busy(), Busy::none);
    }
    ASSERT_TRUE(testing::waitIdle(*session));
}

TEST_F(SessionFlowTest, Finish) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scanAndApply(*session));
    EXPECT_FALSE(session->run().canFinish()) << "not verified";

    // One item missing: nothing happens.
    const std::string moved = session->review().rows()[0].destination;
    const std::string aside = dirs_ / "aside";
    ASSERT_EQ(::rename(moved.c_str(), aside.c_str()), 0);
    ASSERT_TRUE(verify(*session));
    EXPECT_EQ(session->run().verifyResult()->missing(), 1);
    EXPECT_FALSE(session->run().canFinish());
    // Calling finish while canFinish is false has no effect, so the run is still open and can be
    // verified again after the file is put back.
    session->run().finish();
    EXPECT_TRUE(Workflow::hasOpenRun(work()));
    ASSERT_EQ(::rename(aside.c_str(), moved.c_str()), 0);
    ASSERT_TRUE(verify(*session));
    ASSERT_TRUE(session->run().canFinish());

    // A held lock: the session keeps everything.
    {
        std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(work());
        session->run().finish();
        // There is no wait here because finish has done its work when it returns. Having failed to
        // get the lock, it leaves the folders and rows untouched for another try.
        ASSERT_TRUE(session->run().runError());
        EXPECT_EQ(session->run().runError()->key(), keyText(key::errFinishFailed));
        EXPECT_EQ(session->source(), source);
        EXPECT_EQ(session->review().rows().size(), 3u);
    }

    // Both filters are filled in only so that the checks below can show that finishing clears
    // them.
    session->setup().setExcludeText("a");
    session->setup().setOlderThanText("3");
    session->run().finish();
    EXPECT_FALSE(session->run().runError());
    EXPECT_EQ(session->stage(), Stage::setup);
    EXPECT_TRUE(session->rootMode());
    EXPECT_TRUE(session->setup().excludeText().isEmpty());
    EXPECT_TRUE(session->setup().olderThanText().isEmpty());
    EXPECT_FALSE(session->source());
    EXPECT_FALSE(session->destination());
    // The work folder is the one folder that is kept. Source and destination are forgotten, and
    // the finished run moves from the open log to the list of earlier runs.
    EXPECT_EQ(session->workFolder(), work());
    EXPECT_TRUE(session->review().rows().empty());
    EXPECT_TRUE(session->review().suggested().empty());
    EXPECT_FALSE(session->run().verifyResult());
    EXPECT_FALSE(session->run().applyResult());
    EXPECT_FALSE(session->run().applyAwaitsVerify());
    ASSERT_EQ(session->earlierRuns().size(), 1u);
    EXPECT_FALSE(session->logPresent());
}

TEST_F(SessionFlowTest, UndoOfAnEarlierRun) {
    const std::string source = makeSource();
    const std::string dest = dirs_ / "dest";
    pallisto::testing::makeDirs(dest);
    struct Case {
        const char* name;
        bool root;
        bool stored;                      // the earlier run's record is still there
        std::optional<std::string> pick;  // what the dialog answers
        int dialogs;
        bool prepared;
    };
    // In the third case neither folder is known, yet only one dialog appears: leaving the first
    // unanswered ends the preparation. In the fourth, an existing but wrong folder is picked and
    // refused with an error.
    const std::vector<Case> cases{
        {"root mode, recorded", true, true, std::nullopt, 0, true},
        {"root mode, asked once", true, false, source, 1, true},
        {"normal mode, asked twice", false, false, std::nullopt, 1, false},
        {"wrong folder", true, false, dest, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> runDest = c.root ? std::nullopt : std::optional(dest);
        const ArchivedRun run = finishRun(makeSession(source, runDest));
        if (!c.stored) {
            temp_.settings().remove(
                SessionModel::earlierBookmarkKey(run.logURL, FolderRole::source));
            temp_.settings().remove(
                SessionModel::earlierBookmarkKey(run.logURL, FolderRole::destination));
        }
        // Built after the records were removed, so this session knows only what the settings still
        // hold, as after a restart.
        SessionModel session(temp_.settings());
        // Exactly one run in each round, which holds only because every round ends by undoing its
        // own run.
        ASSERT_EQ(session.earlierRuns().size(), 1u);
        int dialogs = 0;
        QString message;
        session.setFolderPicker([&](const QString& text) {
            ++dialogs;
            message = text;
            return c.pick;
        });
        session.run().prepareUndo(session.earlierRuns().front());
        ASSERT_TRUE(testing::waitIdle(session));
        EXPECT_EQ(dialogs, c.dialogs);
        if (dialogs > 0) {
            EXPECT_TRUE(message.contains(QString::fromStdString(source)));
        }
        EXPECT_EQ(session.run().preparedUndo() != nullptr, c.prepared);
        if (c.pick == dest) {
            ASSERT_TRUE(session.run().runError());
            EXPECT_EQ(session.run().runError()->key(), keyText(key::errEarlierFolder));
        }
        // A refused preparation must not keep access to any folder. The undo is then repeated with
        // correct answers, since the next case needs the files back in the source.
        if (!c.prepared) {
            EXPECT_TRUE(session.run().earlierAccess().empty());
            // Undo it for the next case, with the recorded folders.
            session.setFolderPicker([&](const QString& text) -> std::optional<std::string> {
                return text.contains(QString::fromStdString(dest)) ? dest : source;
            });
            session.run().prepareUndo(session.earlierRuns().front());
            ASSERT_TRUE(testing::waitIdle(session));
        }
        ASSERT_TRUE(session.run().preparedUndo());
        // Folder access is held from the preparation until the undo has ended, and is checked as
        // released once the result is there.
        EXPECT_FALSE(session.run().earlierAccess().empty());
        session.run().confirmUndo(QString::number(session.run().preparedUndo()->count()));
        ASSERT_TRUE(testing::waitIdle(session));
        ASSERT_TRUE(session.run().undoResult());
        EXPECT_TRUE(session.run().undoResult()->skipped.empty());
        EXPECT_TRUE(session.run().earlierAccess().empty());
        EXPECT_TRUE(session.earlierRuns().empty()) << "the undone run is no longer listed";
        EXPECT_EQ(pallisto::testing::readFile(source + "/notes.txt"), "notes");
    }
}

TEST_F(SessionFlowTest, EarlierRunWithItsFirstMoveIntoASubfolderIsUndoneInPlace) {
    const std::string source = makeSource();
    const std::string dest = dirs_ / "dest";
    pallisto::testing::makeDirs(dest);
    auto first = makeSession(source, dest);
    ASSERT_TRUE(scan(*first));
    // Every document into a subfolder, so the log's first move goes there whatever the order.
    first->review().changeDestination({source + "/report.pdf", source + "/notes.txt"}, "doc",
                                      "Letters 2024");
    ASSERT_FALSE(first->review().editError());
    ASSERT_TRUE(prepare(*first) && confirm(*first));
    ASSERT_TRUE(verify(*first));
    first->run().finish();
    // The first session is destroyed so that the next one has to rely on the stored settings and
    // the work folder alone.
    first.reset();

    SessionModel session(temp_.settings());
    ASSERT_EQ(session.earlierRuns().size(), 1u);
    // The destination must be the folder chosen for the run, not the subfolder that received the
    // first logged move.
    EXPECT_EQ(session.earlierRuns().front().destinationFolder, dest);
    // The remembered folders are still there: nothing to ask.
    int dialogs = 0;
    // Gives no answer if asked, so an unexpected dialog would show in the count and also leave the
    // undo unprepared.
    session.setFolderPicker([&](const QString&) -> std::optional<std::string> {
        ++dialogs;
        return std::nullopt;
    });
    session.run().prepareUndo(session.earlierRuns().front());
    ASSERT_TRUE(testing::waitIdle(session));
    EXPECT_EQ(dialogs, 0);
    ASSERT_TRUE(session.run().preparedUndo());
    session.run().confirmUndo(QString::number(session.run().preparedUndo()->count()));
    ASSERT_TRUE(testing::waitIdle(session));
    ASSERT_TRUE(session.run().undoResult());
    EXPECT_EQ(pallisto::testing::readFile(source + "/report.pdf"), "pdf");
}

}  // namespace
}  // namespace pallisto::app
