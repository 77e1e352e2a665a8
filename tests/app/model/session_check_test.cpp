// The review's validation on the thread pool: the problems shown are always those of the rows
// shown, and apply waits for the check of the rows it would move.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/model/string_keys.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/work_folder.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app {
namespace {

using testing::SessionFlowTest;
using testing::TaskGate;

TEST_F(SessionFlowTest, AnEditDuringACheckShowsTheProblemsOfTheEditedRowsOnly) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    const std::vector<PlanEntry> scanned = session->review().rows();
    ASSERT_EQ(scanned.size(), 3u);
    const std::string blocked = scanned[0].source;  // its destination taken meanwhile
    const std::string gone = scanned[1].source;     // removed meanwhile
    pallisto::testing::makeDirs(parentPath(scanned[0].destination));
    pallisto::testing::writeFile(scanned[0].destination, "in the way");
    ::unlink(gone.c_str());

    // Every state the review shows from the edit on: the problems of the rows before it (the
    // taken destination) never appear.
    bool edited = false;
    int oldProblemsShown = 0;
    QObject watcher;
    QObject::connect(&session->review(), &ReviewFlow::changed, &watcher, [&] {
        if (edited && session->review().problemsBySource().count(blocked)) ++oldProblemsShown;
    });
    {
        TaskGate gate(TaskPoint::check);
        session->review().recheck();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_TRUE(session->review().checking());
        EXPECT_TRUE(session->isWorking());
        EXPECT_FALSE(session->taskRunning()) << "the folders may still change";

        // Kept in place, the blocked row has no destination left to be taken.
        edited = true;
        session->review().keepInPlace({blocked});
        ASSERT_FALSE(session->review().editError());
        // Saved first, whatever the check finds.
        EXPECT_EQ(PlanFile::decode(pallisto::testing::readFile(workFile(Workflow::planName))),
                  session->review().rows());
        EXPECT_NE(session->review().rows(), scanned);
        EXPECT_EQ(session->review().problemCount(), 0) << "the old rows' problems are gone";
        EXPECT_TRUE(session->review().checking());
    }
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_FALSE(session->review().checking());
    EXPECT_EQ(oldProblemsShown, 0);
    EXPECT_FALSE(session->review().editError());
    EXPECT_FALSE(session->review().checkFailed());
    EXPECT_EQ(session->review().problemsBySource().count(blocked), 0u);
    EXPECT_EQ(session->review().problemsBySource().count(gone), 1u);
    EXPECT_EQ(session->run().applyBlock(), ApplyBlock::problems(1, 0));

    // The plan read again while a check is held: that check's outcome goes, and the plan's
    // own check finds the same problem again.
    {
        TaskGate gate(TaskPoint::check);
        session->review().recheck();
        ASSERT_TRUE(gate.waitArrived());
        ASSERT_FALSE(session->review().loadPlan());
        EXPECT_EQ(session->review().problemCount(), 0);
        EXPECT_TRUE(session->review().checking());
    }
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_EQ(oldProblemsShown, 0);
    EXPECT_EQ(session->review().problemsBySource().count(gone), 1u);
    EXPECT_EQ(session->run().applyBlock(), ApplyBlock::problems(1, 0));
}

TEST_F(SessionFlowTest, ApplyWaitsForTheCheckAndAStoppedCheckKeepsItWaiting) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    ASSERT_EQ(session->run().applyBlock(), std::nullopt);
    {
        TaskGate gate(TaskPoint::check);
        session->review().recheck();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_EQ(session->run().applyBlock(), ApplyBlock::of(ApplyBlock::Case::checking));
        session->run().prepareApply();
        EXPECT_EQ(session->run().busy(), Busy::none) << "nothing starts";
        EXPECT_FALSE(session->run().runError());
        // Quitting stops the check: the problems stay unknown.
        session->stopForQuit();
    }
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_FALSE(session->run().preparedApply());
    EXPECT_TRUE(session->review().checkFailed());
    EXPECT_FALSE(session->review().editError()) << "a stop is no failure to report";
    EXPECT_EQ(session->run().applyBlock(), ApplyBlock::problems(0, 1));
    session->run().prepareApply();
    EXPECT_EQ(session->run().busy(), Busy::none);

    // Checked again to the end: apply can be prepared.
    session->review().recheck();
    ASSERT_TRUE(testing::waitIdle(*session));
    EXPECT_FALSE(session->review().checkFailed());
    EXPECT_EQ(session->run().applyBlock(), std::nullopt);
    EXPECT_TRUE(prepare(*session));
}

}  // namespace
}  // namespace pallisto::app
