// The session's lifetime against its tasks: a session deleted while a task runs, quitting
// during an apply, and a later launch picking the run up again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/paths.h"
#include "core/plan_file.h"
#include "core/work_folder.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app {
namespace {

using testing::SessionFlowTest;
using testing::TaskGate;

// Every file of the three in `source`, once, wherever it is now.
std::multiset<std::string> contentsBelow(const std::string& folder) {
    // A multiset keeps duplicates, so a file that was copied but not removed shows up as a
    // difference, as does a missing one.
    std::multiset<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) found.insert(pallisto::testing::readFile(entry.path()));
    }
    return found;
}

TEST_F(SessionFlowTest, ASessionDeletedMidTaskDropsTheOutcome) {
    const std::multiset<std::string> all{"pdf", "mp3 data", "notes"};
    for (const TaskPoint point :
         {TaskPoint::scan, TaskPoint::prepareApply, TaskPoint::apply, TaskPoint::verify,
          TaskPoint::prepareUndo, TaskPoint::undo, TaskPoint::check}) {
        SCOPED_TRACE(static_cast<int>(point));
        const std::string source = makeSource("src" + std::to_string(static_cast<int>(point)));
        auto session = makeSession(source);
        // Bring the session to where the task starts.
        const bool applied = point == TaskPoint::verify || point == TaskPoint::prepareUndo ||
                             point == TaskPoint::undo;
        if (applied) {
            ASSERT_TRUE(scanAndApply(*session));
        } else if (point != TaskPoint::scan) {
            ASSERT_TRUE(scan(*session));
        }
        if (point == TaskPoint::apply) {
            ASSERT_TRUE(prepare(*session));
        }
        if (point == TaskPoint::undo) {
            session->run().prepareUndo(std::nullopt);
            ASSERT_TRUE(testing::waitIdle(*session));
            ASSERT_TRUE(session->run().preparedUndo());
        }
        {
            TaskGate gate(point);
            switch (point) {
                case TaskPoint::scan:
                    session->setup().startScan();
                    break;
                case TaskPoint::prepareApply:
                    session->run().prepareApply();
                    break;
                case TaskPoint::apply:
                    session->run().confirmApply(
                        QString::number(session->run().preparedApply()->moveCount()));
                    break;
                case TaskPoint::verify:
                    session->run().startVerify();
                    break;
                case TaskPoint::prepareUndo:
                    session->run().prepareUndo(std::nullopt);
                    break;
                case TaskPoint::undo:
                    session->run().confirmUndo(
                        QString::number(session->run().preparedUndo()->count()));
                    break;
                case TaskPoint::check:
                    session->review().recheck();
                    break;
            }
            ASSERT_TRUE(session->isWorking());
            ASSERT_TRUE(gate.waitArrived());
            session.reset();
        }
        // The outcome is posted and dropped: the session is gone.
        testing::drainTasks();

        EXPECT_TRUE(WorkFolderLock::acquire(work())) << "the lock is free";
        EXPECT_EQ(contentsBelow(source), all) << "every file once";

        // A later launch settles what the task left and can go on.
        auto next = std::make_unique<SessionModel>(temp_.settings());
        if (next->logPresent() && next->restore().kind == SessionState::Case::applied) {
            if (next->run().resumePending()) {
                ASSERT_FALSE(next->review().loadPlan());
                EXPECT_EQ(next->stage(), Stage::apply);
                ASSERT_TRUE(prepare(*next));
                ASSERT_TRUE(confirm(*next));
            } else {
                // Every move made: the run waits for Verify or Undo.
                EXPECT_EQ(next->stage(), Stage::verify);
            }
            EXPECT_EQ(next->restore(), SessionState::applied(3, 3));
        }
        EXPECT_EQ(contentsBelow(source), all);
        ::unlink(workFile(Workflow::logName).c_str());
        for (const ArchivedRun& run : next->earlierRuns()) ::unlink(run.logURL.c_str());
    }
}

TEST_F(SessionFlowTest, ClosingDuringTheReviewKeepsItForTheNextStart) {
    const std::string source = makeSource();
    const std::string dest = dirs_ / "dest";
    pallisto::testing::makeDirs(dest);
    std::vector<PlanEntry> reviewed;
    {
        auto session = makeSession(source, dest);
        ASSERT_TRUE(scan(*session));
        session->review().keepInPlace({source + "/notes.txt"});
        session->review().changeDestination({source + "/song.mp3"}, "doc", "Tunes");
        ASSERT_FALSE(session->review().editError());
        reviewed = session->review().rows();
    }

    // The folders and the reviewed plan, edits and all, validated against the manifest.
    {
        SessionModel next(temp_.settings());
        ASSERT_TRUE(testing::waitIdle(next));
        EXPECT_EQ(next.source(), source);
        EXPECT_EQ(next.destination(), dest);
        EXPECT_FALSE(next.rootMode());
        EXPECT_EQ(next.stage(), Stage::review);
        EXPECT_EQ(next.review().rows(), reviewed);
        EXPECT_EQ(next.review().problemCount(), 0);
        EXPECT_FALSE(next.run().applyBlock());
    }

    // A plan of other folders, or one whose items are no longer all in the folder (moved by
    // a finished run), does not come back: the folders are let go as before.
    std::vector<PlanEntry> foreign = reviewed;
    for (PlanEntry& row : foreign)
        row.source = "/elsewhere/" + std::string(lastComponent(row.source));
    pallisto::testing::writeFile(workFile(Workflow::planName), PlanFile::encode(foreign));
    {
        SessionModel other(temp_.settings());
        EXPECT_FALSE(other.source());
        EXPECT_EQ(other.stage(), Stage::setup);
        EXPECT_TRUE(other.review().rows().empty());
    }
    pallisto::testing::writeFile(workFile(Workflow::planName), PlanFile::encode(reviewed));
    auto chosen = makeSession(source, dest);
    chosen.reset();
    ::unlink((source + "/report.pdf").c_str());
    SessionModel moved(temp_.settings());
    EXPECT_FALSE(moved.source());
    EXPECT_TRUE(moved.review().rows().empty());
}

TEST_F(SessionFlowTest, QuitDuringAnApplyAndResumeNextTime) {
    const std::string source = makeManySource("many", 200);
    {
        auto session = makeSession(source);
        ASSERT_TRUE(scan(*session));
        ASSERT_TRUE(prepare(*session));
        QObject::connect(&session->run(), &RunFlow::progressChanged, [&] {
            if (session->run().progress().done >= 1) session->stopForQuit();
        });
        session->run().confirmApply("200");
        EXPECT_TRUE(session->isWorking());
        ASSERT_TRUE(testing::waitIdle(*session));
        ASSERT_TRUE(session->run().applyResult());
        EXPECT_TRUE(session->run().applyResult()->cancelled);
    }

    // The next launch keeps the folders, opens the apply stage and completes the run.
    SessionModel next(temp_.settings());
    EXPECT_EQ(next.source(), source);
    ASSERT_EQ(next.restore().kind, SessionState::Case::applied);
    EXPECT_LT(next.restore().logged, 200);
    EXPECT_EQ(next.statusLine(), StatusLine::stopped(next.restore().logged, 200));
    ASSERT_FALSE(next.review().loadPlan());
    EXPECT_EQ(next.stage(), Stage::apply);
    ASSERT_TRUE(prepare(next));
    ASSERT_TRUE(confirm(next));
    EXPECT_EQ(next.restore(), SessionState::applied(200, 200));

    // Closed without a verify: the launch after that offers Verify and Undo for the run.
    SessionModel third(temp_.settings());
    EXPECT_TRUE(third.logPresent());
    EXPECT_TRUE(third.earlierRuns().empty());
    EXPECT_EQ(third.source(), source);
    EXPECT_EQ(third.stage(), Stage::verify);
    EXPECT_EQ(third.statusLine(), StatusLine::moved(200));
    ASSERT_TRUE(verify(third));
    third.run().finish();
    ASSERT_EQ(third.earlierRuns().size(), 1u);
    EXPECT_EQ(third.earlierRuns().front().moves, 200);
}

}  // namespace
}  // namespace pallisto::app
