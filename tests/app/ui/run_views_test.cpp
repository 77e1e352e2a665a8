// The run screens over a real session and real folders: the typed-count confirmation, a
// resume, the moved-bytes line, verify's problem list, stop and finish, a held work-folder
// lock, the undo report and its two kinds of skips, the earlier run's view, and the two
// mended faults (an undo report shown under the wrong run; undo offered while a task runs).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <fstream>

#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/model/updates.h"
#include "app/ui/apply_view.h"
#include "app/ui/confirm_sheet.h"
#include "app/ui/earlier_run_view.h"
#include "app/ui/main_window.h"
#include "app/ui/run_lists.h"
#include "app/ui/sheet_presenter.h"
#include "app/ui/verify_view.h"
#include "core/apply.h"
#include "core/paths.h"
#include "core/work_folder.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using testing::child;
using testing::confirmWith;
using testing::shownIn;
using testing::shownText;
using testing::SlowRenames;
using testing::TaskGate;
using testing::textsOf;
using testing::waitIdle;

// Both lookups return null when the window or presenter is showing something else, so callers
// check the pointer with ASSERT_TRUE before using it. They look again after any step that may have
// replaced the screen or the sheet, because an old pointer may then belong to a widget that is
// gone.
class RunViewsTest : public testing::WindowTest {
  protected:
    // Pending events run first, so that a change of screen still waiting in the queue has taken
    // effect before the cast. qobject_cast gives null for a screen of another type.
    template <typename Screen>
    static Screen* screenOf(MainWindow& window) {
        QCoreApplication::processEvents();
        return qobject_cast<Screen*>(window.screen());
    }

    // Works like screenOf, for the sheet a presenter holds. Null means that no sheet is open, or
    // that it is no ConfirmSheet.
    static ConfirmSheet* sheetOf(SheetPresenter& presenter) {
        QCoreApplication::processEvents();
        return qobject_cast<ConfirmSheet*>(presenter.sheet());
    }

    // Scanned, at the apply stage, with the apply prepared and its sheet open.
    ConfirmSheet* preparedSheet(SessionModel& session, MainWindow& window) {
        // The stage comes first: screenOf finds an ApplyView only once the window shows the apply
        // stage, and without one there is no button to click.
        session.setStage(Stage::apply);
        auto* view = screenOf<ApplyView>(window);
        if (!view) return nullptr;
        child<QPushButton>(*view, "applyButton").click();
        // The click only starts the preparation, so the sheet can be looked up once the session is
        // idle. A preparation that failed gives null here, and the caller's ASSERT_TRUE reports
        // it.
        if (!waitIdle(session) || !session.run().preparedApply()) return nullptr;
        return sheetOf(window.applySheet());
    }
};

// One prepared apply is kept through all the wrongly typed counts and then dropped in the first
// cancel round. Nothing moves until the very end, so each check before that still sees three items
// waiting.
TEST_F(RunViewsTest, OnlyTheExactCountConfirmsAndCancellingFreesTheLock) {
    auto session = makeSession(makeSource());
    ASSERT_TRUE(scan(*session));
    auto window = windowOf(*session);
    ConfirmSheet* sheet = preparedSheet(*session, *window);
    ASSERT_TRUE(sheet);
    // The typed texts below are chosen for a count of three, so another count would make the whole
    // table meaningless; hence the assertion.
    ASSERT_EQ(sheet->count(), 3);
    EXPECT_EQ(sheet->windowTitle(), text(key::applyConfirmTitle));
    EXPECT_EQ(child<QPushButton>(*sheet, "confirmAction").text(), text(key::applyMove));
    // The expected lines are computed from the session's own prepared apply, which ties the sheet
    // to that result and not to a fixed wording.
    EXPECT_EQ(textsOf(*sheet, "confirmLine"),
              applySummaryLines(localizer_.strings(), *session->run().preparedApply()));
    EXPECT_EQ(child<QLineEdit>(*sheet, "confirmField").width(), 200);

    // Blanks around the count are ignored, but what remains is compared as text and not as a
    // number: "03" and "3.0" both have the value three and are still refused.
    const struct {
        const char* typed;
        bool confirms;
    } cases[] = {{"3", true},      {"  3 ", true}, {"03", false}, {"3.0", false},
                 {"three", false}, {"", false},    {"4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        child<QLineEdit>(*sheet, "confirmField").setText(QString::fromUtf8(c.typed));
        EXPECT_EQ(child<QPushButton>(*sheet, "confirmAction").isEnabled(), c.confirms);
        if (!c.confirms) {
            // Return reaches the sheet by another way than the button, so a disabled button alone
            // proves little. After the key the apply must still be prepared, no task may run and
            // the sheet must stay open. The accepted texts get no Return here, since that would
            // start the moves and leave nothing for the later rows.
            QTest::keyClick(&child<QLineEdit>(*sheet, "confirmField"), Qt::Key_Return);
            QCoreApplication::processEvents();
            EXPECT_TRUE(session->run().preparedApply());
            EXPECT_EQ(session->run().busy(), Busy::none);
            EXPECT_TRUE(sheet->isVisible());
        }
    }

    // Escape, the cancel button and the window's close button each drop the prepared apply,
    // and its lock with it.
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        // The first round still has the apply from preparedSheet. The second and third have lost
        // theirs to the cancel of the round before and prepare a new one.
        if (!session->run().preparedApply()) {
            session->run().prepareApply();
            ASSERT_TRUE(waitIdle(*session));
        }
        // Each preparation brings up its own sheet, so the pointer from the previous round must
        // not be used again.
        sheet = sheetOf(window->applySheet());
        ASSERT_TRUE(sheet);
        if (way == 0) QTest::keyClick(&child<QLineEdit>(*sheet, "confirmField"), Qt::Key_Escape);
        if (way == 1) child<QPushButton>(*sheet, "confirmCancel").click();
        if (way == 2) sheet->close();
        QCoreApplication::processEvents();
        EXPECT_FALSE(session->run().preparedApply());
        PrepareApplyRequest request;
        request.outDir = work();
        // The lock is tested by taking it: preparing on the same work folder throws nothing only
        // if the cancel has released it. The result is discarded at the end of the statement,
        // which leaves the folder free for the next round.
        EXPECT_NO_THROW(static_cast<void>(Workflow::prepareApply(request)));
    }

    // Return with the count starts the apply.
    session->run().prepareApply();
    // The last cancel left nothing prepared, so this is a new apply with a new sheet.
    ASSERT_TRUE(waitIdle(*session));
    sheet = sheetOf(window->applySheet());
    ASSERT_TRUE(sheet);
    child<QLineEdit>(*sheet, "confirmField").setText(QStringLiteral("3"));
    QTest::keyClick(&child<QLineEdit>(*sheet, "confirmField"), Qt::Key_Return);
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->run().applyResult());
    EXPECT_EQ(session->run().applyResult()->moved, 3);
    // A confirmed sheet goes away by itself; the presenter holds none once the apply has ended.
    EXPECT_FALSE(window->applySheet().sheet());
}

// With 300 items the stop lands well before the end, which leaves a real remainder to resume. The
// stopped state is built before the window, so the screen has to read it from the session and
// cannot rely on having watched the run.
TEST_F(RunViewsTest, AStoppedRunIsResumedWithTheRemainingCount) {
    auto session = makeSession(makeManySource("many", 300));
    ASSERT_TRUE(applyStoppedAfter(*session, 1));
    // The resume title, button and sheet checked below depend on this state, so the test ends here
    // if the run was not left open.
    ASSERT_TRUE(session->run().resumePending());
    auto window = windowOf(*session);
    session->setStage(Stage::apply);
    auto* view = screenOf<ApplyView>(*window);
    ASSERT_TRUE(view);
    EXPECT_EQ(child<QLabel>(*view, "screenTitle").text(), text(key::resumeTitle));
    EXPECT_EQ(child<QPushButton>(*view, "applyButton").text(), text(key::resumeButton));
    EXPECT_TRUE(child<QPushButton>(*view, "applyButton").isEnabled());
    // How many items move before a stop takes effect varies from run to run, so the expected text
    // uses the count in the result.
    const std::int64_t moved = session->run().applyResult()->moved;
    EXPECT_EQ(shownText(*view, "applyResult"), text(key::applyStopped, {moved}));
    EXPECT_TRUE(shownText(*view, "applyComplete").isEmpty());

    child<QPushButton>(*view, "applyButton").click();
    ASSERT_TRUE(waitIdle(*session));
    ConfirmSheet* sheet = sheetOf(window->applySheet());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowTitle(), text(key::resumeConfirmTitle));
    EXPECT_EQ(child<QPushButton>(*sheet, "confirmAction").text(), text(key::resumeConfirm));
    // The sheet asks for what is left and not for the whole plan: with 5 moves logged before the
    // stop it would ask for 300 - 5 = 295.
    EXPECT_EQ(sheet->count(), 300 - session->restore().logged);
    // The remainder is not known beforehand, so the count typed is the one the sheet itself gives.
    confirmWith(*sheet, QString::number(sheet->count()));
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->run().applyResult());
    EXPECT_FALSE(session->run().applyResult()->cancelled);
    // The log covers both passes: the moves before the stop and those of the resume add up to the
    // whole source.
    EXPECT_EQ(session->restore().logged, 300);
    view = screenOf<ApplyView>(*window);
    ASSERT_TRUE(view);
    EXPECT_EQ(child<QLabel>(*view, "screenTitle").text(), text(key::applyTitle));
    // isVisibleTo asks whether the button would show if the view did, so the answer does not
    // depend on the window being on screen. With nothing left to move, the button is hidden and
    // not merely disabled.
    EXPECT_FALSE(child<QPushButton>(*view, "applyButton").isVisibleTo(view));
}

// The two totals lie on either side of the change of unit. The files hold 500 and total - 500
// bytes, so 499 for the first round and 500 for the second, and the result has to add them up.
TEST_F(RunViewsTest, TheMovedBytesLineUsesBytesUpTo999) {
    for (const int total : {999, 1000}) {
        SCOPED_TRACE(total);
        const std::string source = dirs_ / ("bytes" + std::to_string(total));
        pallisto::testing::makeDirs(source);
        pallisto::testing::writeFile(source + "/a.txt", std::string(500, 'a'));
        pallisto::testing::writeFile(source + "/b.pdf", std::string(total - 500, 'b'));
        auto session = makeSession(source);
        ASSERT_TRUE(scanAndApply(*session));
        auto window = windowOf(*session);
        session->setStage(Stage::apply);
        auto* view = screenOf<ApplyView>(*window);
        ASSERT_TRUE(view);
        // 999 is spelled out because plain bytes are expected there. 1000 goes through byteText,
        // since its form depends on the locale.
        const QString bytes =
            total == 999 ? QStringLiteral("999 B") : byteText(1000, localizer_.strings().locale());
        // The expected text for 1000 comes from the same helper the program has at hand, so a
        // helper that failed to change the unit would agree with itself. This check rules that
        // out.
        EXPECT_NE(bytes, QStringLiteral("1000 B"));
        EXPECT_EQ(shownText(*view, "applyResult"),
                  text(key::applyMovedBytes, {text(key::groupCount, {2}), bytes}));
        EXPECT_TRUE(shownText(*view, "applyComplete").isEmpty());
        // Fault 2: the undo of this run is offered only while nothing runs.
        EXPECT_TRUE(child<QPushButton>(*view, "undoButton").isEnabled());
        {
            // The gate holds the verify task at a known point until open() is called, so the busy
            // screen can be examined without racing against a task that ends quickly.
            TaskGate gate(TaskPoint::verify);
            session->run().startVerify();
            ASSERT_TRUE(gate.waitArrived());
            // The button follows the session's state, so waiting events are handled before it is
            // checked.
            QCoreApplication::processEvents();
            EXPECT_FALSE(child<QPushButton>(*view, "undoButton").isEnabled());
            // click() does nothing on a disabled button; the unchanged stage shows that no undo
            // was begun by this way either.
            child<QPushButton>(*view, "undoButton").click();
            EXPECT_EQ(session->stage(), Stage::apply);
            // The gate has to open before waitIdle, which would otherwise wait for a task that
            // cannot go on.
            gate.open();
            ASSERT_TRUE(waitIdle(*session));
        }
        EXPECT_TRUE(child<QPushButton>(*view, "undoButton").isEnabled());
        // The next round uses the same settings and work folder, so both are emptied; a log left
        // behind would make its session start from this run. The window goes before the session it
        // shows, and the session before the folder it works in.
        temp_.settings().clear();
        window.reset();
        session.reset();
        std::filesystem::remove_all(work());
    }
}

// A partial file appearing between plan and apply keeps its item in place, and the result
// says so.
TEST_F(RunViewsTest, TheResultNamesItemsStillBeingWritten) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    // Written after the scan, so song.mp3 is already in the plan and only the apply can notice the
    // partial file beside it. The name is enough: the partial file is empty.
    pallisto::testing::writeFile(source + "/song.mp3.part", "");
    // The order matters and && keeps it: an apply is prepared, then confirmed, and its result is
    // read only if both worked.
    ASSERT_TRUE(prepare(*session) && confirm(*session) && session->run().applyResult());
    EXPECT_EQ(session->run().applyResult()->stillBeingWritten,
              std::vector<std::string>{source + "/song.mp3"});
    auto window = windowOf(*session);
    session->setStage(Stage::apply);
    auto* view = screenOf<ApplyView>(*window);
    ASSERT_TRUE(view);
    // Only the end is compared, because the line about the moved items comes first and is not the
    // subject here. The English sentence is spelled out in full, so its wording and the singular
    // "1 item" are checked as well.
    EXPECT_TRUE(shownText(*view, "applyResult")
                    .endsWith(QStringLiteral(
                        "\nNot moved, still being written: 1 item. They stay planned; resume the "
                        "apply once they are finished.")))
        << shownText(*view, "applyResult").toStdString();
}

// The apply is finished before the window exists, so the offers must come from the state of the
// session and not from having seen the apply end.
TEST_F(RunViewsTest, AfterTheMovesVerifyNowAndTheDestinationAreOffered) {
    auto session = makeSession(makeSource());
    ASSERT_TRUE(scanAndApply(*session));
    auto window = windowOf(*session);
    session->setStage(Stage::apply);
    auto* view = screenOf<ApplyView>(*window);
    ASSERT_TRUE(view);
    ASSERT_TRUE(child<QPushButton>(*view, "verifyNow").isVisibleTo(view));
    EXPECT_EQ(child<QPushButton>(*view, "verifyNow").text(), text(key::applyVerifyNow));
    EXPECT_TRUE(child<QPushButton>(*view, "revealDestination").isVisibleTo(view));
    EXPECT_EQ(child<QPushButton>(*view, "revealDestination").accessibleName(),
              text(key::applyRevealDestination));
    // One click does two things: it changes to the verify stage and starts the verify. The result
    // awaited below exists without a second click on the verify screen.
    child<QPushButton>(*view, "verifyNow").click();
    EXPECT_EQ(session->stage(), Stage::verify);
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->run().verifyResult());
}

TEST_F(RunViewsTest, AFolderToTidyThatIsGoneIsSaidInOneLine) {
    const std::string source = makeSource("gone");
    auto session = makeSession(source);
    ASSERT_TRUE(scan(*session));
    auto window = windowOf(*session);
    // Renaming keeps the items but takes away the path the session knows, so the plan is still
    // there while its source folder is not.
    std::filesystem::rename(source, dirs_ / "elsewhere");
    // The session learns of the change through the recheck. It runs as a task, so the screen is
    // looked at only after it has ended.
    session->review().recheck();
    ASSERT_TRUE(waitIdle(*session));
    session->setStage(Stage::apply);
    auto* view = screenOf<ApplyView>(*window);
    ASSERT_TRUE(view);
    EXPECT_EQ(shownText(*view, "applyBlock"), text(key::applySourceGone));
}

TEST_F(RunViewsTest, StopStaysDisabledUntilTheApplyEnds) {
    auto session = makeSession(makeManySource("many", 40));
    ASSERT_TRUE(scan(*session));
    auto window = windowOf(*session);
    ConfirmSheet* sheet = preparedSheet(*session, *window);
    ASSERT_TRUE(sheet);
    // Must exist before the confirmation starts the apply. At full speed forty small renames could
    // be over before the stop button is clicked, and the cancelled result checked at the end would
    // not come about.
    SlowRenames slow;
    confirmWith(*sheet, QStringLiteral("40"));
    auto* view = screenOf<ApplyView>(*window);
    ASSERT_TRUE(view);
    // Waits for the first finished move, for at most 30 seconds. qWaitFor keeps handling events
    // meanwhile, so the progress can reach the screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session->run().progress().done >= 1; }, 30000));
    EXPECT_EQ(child<QProgressBar>(*view, "applyProgressBar").maximum(), 40);
    // The number done is not fixed at this point, so the expected text takes it from the session;
    // only the total of 40 is certain.
    EXPECT_EQ(shownText(*view, "applyProgress"),
              text(key::applyProgress, {session->run().progress().done, 40}));
    ASSERT_TRUE(child<QPushButton>(*view, "stop").isEnabled());
    child<QPushButton>(*view, "stop").click();
    // Checked without handling events in between: the button must be disabled by the click itself,
    // not by a later redraw.
    EXPECT_FALSE(child<QPushButton>(*view, "stop").isEnabled());
    // Gives further progress 50 ms to arrive, as a redraw could enable the button again. The apply
    // may also end in this time, so the check below counts only while it is still running.
    QTest::qWait(50);
    if (session->run().busy() == Busy::applying) {
        EXPECT_FALSE(child<QPushButton>(*view, "stop").isEnabled());
    }
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->run().applyResult());
    // Shows that the click really reached the apply and did more than disable the button.
    EXPECT_TRUE(session->run().applyResult()->cancelled);
}

// QProgressBar counts in int while the program's totals are 64-bit, so setProgress has to fit the
// one into the other. Up to INT_MAX the numbers pass unchanged. A total of 0 becomes a maximum of
// 1, because a bar from 0 to 0 would show Qt's moving busy indicator.
TEST_F(RunViewsTest, ProgressBeyondIntKeepsItsProportion) {
    QProgressBar bar;
    const struct {
        std::int64_t done, total;
        int maximum, value;
    } cases[] = {{0, 0, 1, 0}, {5, 10, 10, 5}, {INT_MAX, INT_MAX, INT_MAX, INT_MAX}};
    for (const auto& c : cases) {
        setProgress(bar, c.done, c.total);
        EXPECT_EQ(bar.minimum(), 0);
        EXPECT_EQ(bar.maximum(), c.maximum) << c.total;
        EXPECT_EQ(bar.value(), c.value) << c.total;
    }
    // Beyond int both are scaled down together.
    for (const std::int64_t total :
         {std::int64_t(INT_MAX) + 1, std::int64_t(INT_MAX) * 4, std::int64_t(1) << 62}) {
        // A quarter is done each time. For INT_MAX + 1, which is 2147483648, that is 536870912;
        // neither the scaled maximum nor the value may overflow, and the ratio must stay 0.25.
        setProgress(bar, total / 4, total);
        EXPECT_GT(bar.maximum(), 0) << total;
        // The cast keeps the division from being done in int, where it would give 0. The small
        // tolerance leaves room for the rounding that scaling brings.
        EXPECT_NEAR(double(bar.value()) / bar.maximum(), 0.25, 1e-6) << total;
    }
}

// The same screen and button go through three verifies in a row: one stopped, one that passes and
// one that fails. Each must replace what the one before it left on the screen.
TEST_F(RunViewsTest, VerifyListsTheFirst200ProblemsStopsQuietlyAndOffersFinishWhenClean) {
    auto session = makeSession(makeManySource("many", 250));
    ASSERT_TRUE(scanAndApply(*session));
    auto window = windowOf(*session);
    session->setStage(Stage::verify);
    auto* view = screenOf<VerifyView>(*window);
    ASSERT_TRUE(view);

    // Stopped: no message and no result.
    {
        TaskGate gate(TaskPoint::verify);
        child<QPushButton>(*view, "verifyButton").click();
        ASSERT_TRUE(gate.waitArrived());
        QCoreApplication::processEvents();
        EXPECT_FALSE(child<QPushButton>(*view, "verifyButton").isEnabled());
        EXPECT_FALSE(child<QPushButton>(*view, "undoButton").isEnabled());
        ASSERT_TRUE(child<QPushButton>(*view, "cancel").isVisibleTo(view));
        // The cancel is given while the task is held, and the gate opens only afterwards. The
        // other way round, the verify could finish first and leave a result.
        child<QPushButton>(*view, "cancel").click();
        gate.open();
        ASSERT_TRUE(waitIdle(*session));
    }
    EXPECT_TRUE(shownText(*view, "runError").isEmpty());
    EXPECT_TRUE(shownText(*view, "verifyHeadline").isEmpty());
    // Finishing is offered only on a passed verify, and a stopped one has not passed.
    EXPECT_FALSE(child<QPushButton>(*view, "finishButton").isVisibleTo(view));

    child<QPushButton>(*view, "verifyButton").click();
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_EQ(shownText(*view, "verifyHeadline"), text(key::verifyPassed));
    EXPECT_TRUE(child<QPushButton>(*view, "finishButton").isVisibleTo(view));
    EXPECT_EQ(shownText(*view, "finishNote"), text(key::verifyFinishNote));
    EXPECT_FALSE(child<LineListView>(*view, "problemList").isVisibleTo(view));

    // Overwrites every moved item at its destination, so each of the 250 gives a problem, more
    // than the list will show.
    for (const PlanEntry& row : session->review().rows()) {
        pallisto::testing::writeFile(row.destination, "changed");
    }
    child<QPushButton>(*view, "verifyButton").click();
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_EQ(shownText(*view, "verifyHeadline"), text(key::verifyFailed));
    EXPECT_EQ(shownText(*view, "verifySummary"),
              verifySummaryLines(localizer_.strings(), *session->run().verifyResult()).join('\n'));
    // The list stops at 200 lines, while the line beside it still gives the full 250, so the user
    // can tell that the list is cut.
    EXPECT_EQ(child<LineListView>(*view, "problemList").lineModel().rowCount(), 200);
    EXPECT_EQ(shownText(*view, "verifyShowing"), text(key::verifyShowing, {250}));
    EXPECT_FALSE(child<QPushButton>(*view, "finishButton").isVisibleTo(view));
    EXPECT_TRUE(shownText(*view, "finishNote").isEmpty());
    const QString first = child<LineListView>(*view, "problemList").lineModel().lines().front();
    // Either reason may come first: an item whose length is no longer the same differs in size,
    // while one that was already as long as "changed" can only differ in its hash.
    EXPECT_TRUE(first.contains(QStringLiteral(": ") + text(key::viSizeDiffers)) ||
                first.contains(QStringLiteral(": ") + text(key::viHashDiffers)))
        << first.toStdString();
}

TEST_F(RunViewsTest, AHeldLockShowsInlineAndChangesNothingElse) {
    auto session = makeSession(makeSource());
    ASSERT_TRUE(scan(*session));
    auto window = windowOf(*session);
    session->setStage(Stage::apply);
    auto* apply = screenOf<ApplyView>(*window);
    ASSERT_TRUE(apply);
    {
        // The test takes the lock itself and so plays the part of another program using the work
        // folder. The block ends its hold, which the prepare after the block needs.
        std::optional<WorkFolderLock> held = WorkFolderLock::acquire(work());
        ASSERT_TRUE(held);
        child<QPushButton>(*apply, "applyButton").click();
        ASSERT_TRUE(waitIdle(*session));
        EXPECT_EQ(shownText(*apply, "runError"), text(key::errRunOpen));
        EXPECT_FALSE(session->run().preparedApply());
        EXPECT_FALSE(window->applySheet().sheet());
        // A refused preparation must not use up the button: the user can try again once the folder
        // is free.
        EXPECT_TRUE(child<QPushButton>(*apply, "applyButton").isEnabled());
    }
    ASSERT_TRUE(prepare(*session) && confirm(*session));
    ASSERT_TRUE(verify(*session));
    session->setStage(Stage::verify);
    auto* verifyView = screenOf<VerifyView>(*window);
    ASSERT_TRUE(verifyView);
    ASSERT_TRUE(child<QPushButton>(*verifyView, "finishButton").isVisibleTo(verifyView));
    // Taken only now, because the apply and the verify before it had to succeed. It is held to the
    // end of the test.
    std::optional<WorkFolderLock> held = WorkFolderLock::acquire(work());
    ASSERT_TRUE(held);
    child<QPushButton>(*verifyView, "finishButton").click();
    QCoreApplication::processEvents();
    EXPECT_EQ(shownText(*verifyView, "runError"), text(key::errFinishFailed));
    // A refused finish has to leave all that a second try needs: the stage, the passed verify and
    // the open log.
    EXPECT_EQ(session->stage(), Stage::verify);
    EXPECT_TRUE(session->run().verifyResult());
    EXPECT_TRUE(session->logPresent());
    EXPECT_EQ(shownText(*verifyView, "verifyHeadline"), text(key::verifyPassed));
}

// A folder the run made that holds something new stays after the undo, and the report names it
// instead of saying everything is back.
TEST_F(RunViewsTest, UndoNamesTheFoldersTheRunMadeThatStay) {
    auto session = makeSession(makeSource());
    ASSERT_TRUE(scanAndApply(*session));
    // The parent of a moved item's destination is a folder the run made, and the foreign file
    // written into it keeps it from being empty when the undo clears up.
    const std::string made = pallisto::parentPath(session->review().rows().front().destination);
    pallisto::testing::writeFile(made + "/mine.txt", "put here by hand");
    auto window = windowOf(*session);
    session->setStage(Stage::verify);
    auto* view = screenOf<VerifyView>(*window);
    ASSERT_TRUE(view);
    child<QPushButton>(*view, "undoButton").click();
    ASSERT_TRUE(waitIdle(*session));
    ConfirmSheet* sheet = sheetOf(window->undoSheet());
    ASSERT_TRUE(sheet);
    confirmWith(*sheet, QStringLiteral("3"));
    ASSERT_TRUE(waitIdle(*session));
    view = screenOf<VerifyView>(*window);
    ASSERT_TRUE(view && shownIn(*view, "undoReport"));
    UndoReportView& report = child<UndoReportView>(*view, "undoReport");
    // Checked with contains, not for equality: while this folder stays, a folder above it that the
    // run made has to stay too. The expected count below is therefore the length of the list
    // itself.
    const QStringList left = child<LineListView>(report, "foldersLeftList").lineModel().lines();
    EXPECT_TRUE(left.contains(QString::fromStdString(made))) << left.join(' ').toStdString();
    EXPECT_EQ(shownText(report, "undoFoldersLeft"),
              text(key::undoFoldersLeft, {std::int64_t(left.size())}));
    // The closing sentence is left out, since a remaining folder means that not everything is as
    // it was.
    EXPECT_TRUE(shownText(report, "undoClosing").isEmpty());
}

TEST_F(RunViewsTest, UndoReportsAlreadyRestoredItemsAndConflicts) {
    const struct {
        const char* name;
        bool recreate;
    } cases[] = {{"only-missing", false}, {"with-conflict", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = makeSession(makeSource(c.name));
        ASSERT_TRUE(scanAndApply(*session));
        // A copy of the rows, taken before the undo, since their paths are needed to check the
        // report after it.
        const std::vector<PlanEntry> rows = session->review().rows();
        ASSERT_EQ(rows.size(), 3u);
        // Put back by hand: gone from its destination, at its place again.
        std::filesystem::rename(rows[0].destination, rows[0].source);
        // Something new now stands at the place the second item would return to, so the undo must
        // leave that item where it is.
        if (c.recreate) pallisto::testing::writeFile(rows[1].source, "new one");
        auto window = windowOf(*session);
        session->setStage(Stage::verify);
        auto* view = screenOf<VerifyView>(*window);
        ASSERT_TRUE(view);
        child<QPushButton>(*view, "undoButton").click();
        ASSERT_TRUE(waitIdle(*session));
        ConfirmSheet* sheet = sheetOf(window->undoSheet());
        ASSERT_TRUE(sheet);
        // The sheet counts the moves in the log, still 3, although one item is already back. Such
        // differences come out only in the report.
        EXPECT_EQ(textsOf(*sheet, "confirmLine"), QStringList{text(key::undoLine, {3})});
        confirmWith(*sheet, QStringLiteral("3"));
        ASSERT_TRUE(waitIdle(*session));
        view = screenOf<VerifyView>(*window);
        ASSERT_TRUE(view && shownIn(*view, "undoReport"));
        UndoReportView& report = child<UndoReportView>(*view, "undoReport");
        EXPECT_EQ(shownText(report, "undoMissing"), text(key::undoMissing, {1}));
        // A missing item is named by its destination, where the undo looked for it; a conflict
        // further down is named by its source, where something is in the way.
        EXPECT_EQ(child<LineListView>(report, "missingList").lineModel().lines(),
                  QStringList{QString::fromStdString(rows[0].destination)});
        EXPECT_TRUE(shownText(report, "undoClosing").isEmpty());
        // The three logged moves are shared out in full: 1 missing, 1 conflict and 1 restored with
        // the new item in the way, or 1 missing and 2 restored without it.
        if (c.recreate) {
            EXPECT_EQ(shownText(report, "undoRestored"), text(key::undoRestored, {1}));
            EXPECT_EQ(shownText(report, "undoConflicts"), text(key::undoConflicts, {1}));
            EXPECT_EQ(child<LineListView>(report, "conflictList").lineModel().lines(),
                      QStringList{QString::fromStdString(rows[1].source) + ": " +
                                  text(key::ukSourceExists)});
        } else {
            EXPECT_EQ(shownText(report, "undoRestored"), text(key::undoRestored, {2}));
            EXPECT_TRUE(shownText(report, "undoConflicts").isEmpty());
            EXPECT_FALSE(child<LineListView>(report, "conflictList").isVisibleTo(&report));
        }
        // Both rounds share one work folder and one set of settings, so these are cleared for the
        // next. The window goes first because it shows the session.
        window.reset();
        session.reset();
        std::filesystem::remove_all(work());
        temp_.settings().clear();
    }
}

TEST_F(RunViewsTest, ATornLastLogLineIsSaidInTheUndoSheetAndTheReport) {
    auto session = makeSession(makeSource());
    ASSERT_TRUE(scanAndApply(*session));
    {
        std::ofstream log(workFile("moves.log"), std::ios::app | std::ios::binary);
        // An entry cut off in the middle of a path, with no line end, as an interrupted write
        // would leave it. The block closes the stream, so the text is in the log before the undo
        // reads it.
        log << "2026-01-01T00:00:00Z,/cut";
    }
    auto window = windowOf(*session);
    session->setStage(Stage::verify);
    // Escape drops the prepared undo and its lock.
    session->run().prepareUndo(std::nullopt);
    ASSERT_TRUE(waitIdle(*session));
    ConfirmSheet* sheet = sheetOf(window->undoSheet());
    ASSERT_TRUE(sheet);
    QTest::keyClick(&child<QLineEdit>(*sheet, "confirmField"), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(session->run().preparedUndo());
    // The lock taken here is a temporary and goes at the end of the statement, so the next
    // prepareUndo finds the folder free.
    EXPECT_TRUE(WorkFolderLock::acquire(work()));

    // No run is named, so the undo is for the log that is open in the work folder and not for an
    // earlier run.
    session->run().prepareUndo(std::nullopt);
    ASSERT_TRUE(waitIdle(*session));
    sheet = sheetOf(window->undoSheet());
    ASSERT_TRUE(sheet);
    // The count stays at the three whole lines; the torn one is not counted as a move but told in
    // a line of its own.
    EXPECT_EQ(textsOf(*sheet, "confirmLine"),
              (QStringList{text(key::undoLine, {3}), text(key::undoTruncated)}));
    confirmWith(*sheet, QStringLiteral("3"));
    ASSERT_TRUE(waitIdle(*session));
    auto* view = screenOf<VerifyView>(*window);
    ASSERT_TRUE(view && shownIn(*view, "undoReport"));
    // Nothing skipped, but the torn log stays open: not "everything is back".
    EXPECT_EQ(shownText(child<UndoReportView>(*view, "undoReport"), "undoClosing"),
              text(key::undoNothing));
}

TEST_F(RunViewsTest, TheEarlierRunShowsItsDateAndOnlyItsOwnUndo) {
    // Each run is carried through to its end and filed before the next starts, as both use the
    // same work folder. The session made afterwards has to find them as earlier runs.
    finishRun(makeSession(makeSource("first")));
    finishRun(makeSession(makeSource("second")));
    SessionModel session(temp_.settings());
    ASSERT_EQ(session.earlierRuns().size(), 2u);
    // Both may be filed within one second; tell them apart by their folders.
    const auto runOf = [&](const std::string& name) {
        for (const ArchivedRun& run : session.earlierRuns()) {
            if (run.sourceFolder == dirs_ / name) return run;
        }
        // Without a match an empty run is returned. Should both lookups fail, the two IDs would be
        // equal and the ASSERT_NE below would end the test.
        return ArchivedRun{};
    };
    const ArchivedRun first = runOf("first");
    const ArchivedRun second = runOf("second");
    ASSERT_NE(first.id(), second.id());
    auto window = windowOf(session);
    session.setSelectedEarlierID(first.id());
    auto* view = screenOf<EarlierRunView>(*window);
    ASSERT_TRUE(view && shownIn(*view, "earlierDetails"));
    // The window stays open while the language changes, so the screen must follow a change made
    // under it. It is looked up again each time in case it was rebuilt.
    for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
        localizer_.setLanguage(language);
        view = screenOf<EarlierRunView>(*window);
        ASSERT_TRUE(view);
        const Strings& s = localizer_.strings();
        EXPECT_EQ(child<QLabel>(*view, "screenTitle").text(), runDateLong(first.date, s.locale()));
        EXPECT_EQ(shownText(*view, "earlierCount"), s.text(key::groupCount, {3}));
        EXPECT_EQ(child<QPushButton>(*view, "undoButton").text(), s.text(key::undoButton));
    }
    localizer_.setLanguage(AppLanguage::en);
    view = screenOf<EarlierRunView>(*window);
    EXPECT_EQ(shownText(*view, "earlierSource"), QString::fromStdString(*first.sourceFolder));

    // Undoing the first run: it leaves the list (its log is filed as undone), the view says
    // what became of it and keeps the report.
    child<QPushButton>(*view, "undoButton").click();
    ASSERT_TRUE(waitIdle(session));
    ConfirmSheet* sheet = sheetOf(window->undoSheet());
    ASSERT_TRUE(sheet);
    confirmWith(*sheet, QStringLiteral("3"));
    ASSERT_TRUE(waitIdle(session));
    // The report belongs to a run by this ID. The screens compared below differ only in which run
    // they stand for.
    ASSERT_EQ(session.run().undoneRunID(), first.id());
    view = screenOf<EarlierRunView>(*window);
    ASSERT_TRUE(view);
    EXPECT_FALSE(shownIn(*view, "earlierDetails"));
    EXPECT_EQ(child<QLabel>(*view, "screenTitle").text(), text(key::footerRestored));
    EXPECT_TRUE(shownIn(*view, "undoReport"));
    EXPECT_EQ(shownText(child<UndoReportView>(*view, "undoReport"), "undoClosing"),
              text(key::undoAllBack));

    // Fault 1: the second run shows no report of the first run's undo, nor does verify.
    session.setSelectedEarlierID(second.id());
    view = screenOf<EarlierRunView>(*window);
    ASSERT_TRUE(view && shownIn(*view, "earlierDetails"));
    EXPECT_FALSE(shownIn(*view, "undoReport"));
    // Dropping the selection takes the window from the earlier run back to the stages, so that the
    // verify screen can appear.
    session.setSelectedEarlierID(std::nullopt);
    session.setStage(Stage::verify);
    auto* verifyView = screenOf<VerifyView>(*window);
    ASSERT_TRUE(verifyView);
    EXPECT_FALSE(shownIn(*verifyView, "undoReport"));
    // Both runs have been filed, so the work folder has no open log and the verify screen has
    // nothing to work on.
    EXPECT_EQ(shownText(*verifyView, "nothingMoved"), text(key::stageBlockedNothingMoved));
    // A later run's results clear the undo and its run together.
    session.run().clearRunError();
    session.run().startVerify();
    ASSERT_TRUE(waitIdle(session));
    // A report without its run, or a run without its report, could end up under the wrong heading,
    // so both must be gone.
    EXPECT_FALSE(session.run().undoResult());
    EXPECT_FALSE(session.run().undoneRunID());
}

}  // namespace
}  // namespace pallisto::app
