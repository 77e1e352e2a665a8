// The main window as a user meets it: the language switch relabels everything at once, the
// settings shortcut, the size floor, the update command during a scan, the undo sheet, and
// quitting in the middle of an apply.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/model/updates.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_view.h"
#include "app/ui/setup_view.h"
#include "app/ui/sheet_presenter.h"
#include "app/ui/sidebar.h"
#include "core/sys.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using testing::child;
using testing::shownText;
using testing::SlowRenames;
using testing::TaskGate;
using testing::waitIdle;

using MainWindowTest = testing::WindowTest;

// Drives a real window over a real session and compares what the session reports with what the
// widgets show, looking the widgets up by object name. A test acts through an action, a key or the
// session itself, lets the task run, then reads both sides again. Sessions built on the fixture's
// temp_ settings share stored state, so a second one can pick up an earlier run. Where a check has
// to happen during a task, a TaskGate holds the task or SlowRenames stretches it; a held task must
// be released and waited for before its session goes away.
TEST_F(MainWindowTest, TurkishIsStoredAndRelabelsEverythingAtOnce) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    auto window = windowOf(*session);
    QComboBox& language = child<QComboBox>(*window, "language");
    // Setting the index from code does not emit activated, which Qt reserves for a choice by the
    // user, so the signal is emitted by hand on the next line.
    language.setCurrentIndex(int(AppLanguage::tr));
    emit language.activated(int(AppLanguage::tr));

    EXPECT_EQ(temp_.settings().value("language").toString(), "tr");
    const Strings tr = Strings::forLanguage(AppLanguage::tr);
    // If both languages had the same text for this key, the sidebar check below would pass without
    // any relabelling.
    ASSERT_NE(tr.text(key::stageSetup),
              Strings::forLanguage(AppLanguage::en).text(key::stageSetup));
    SidebarModel& sidebar = child<SidebarView>(*window, "sidebar").sidebarModel();
    EXPECT_EQ(sidebar.data(sidebar.index(sidebar.rowOf(Stage::setup)), Qt::DisplayRole),
              tr.text(key::stageSetup));
    EXPECT_EQ(sidebar.data(sidebar.index(0), Qt::DisplayRole), tr.text(key::stageSection));
    auto* setup = qobject_cast<SetupView*>(window->screen());
    ASSERT_TRUE(setup);
    EXPECT_EQ(child<QPushButton>(*setup, "scan").text(), tr.text(key::setupScan));
    EXPECT_EQ(shownText(*setup, "readiness"), tr.text(key::setupDiskInPlace));
    // The expected line is built from the session's current status, so the check covers the
    // language without fixing which status is shown.
    EXPECT_EQ(shownText(*window, "status"), statusLineText(tr, session->statusLine()));
    EXPECT_EQ(child<QMenu>(*window, "fileMenu").title(), tr.text(key::menuFile));
    EXPECT_EQ(child<QMenu>(*window, "helpMenu").title(), tr.text(key::menuHelp));
    EXPECT_EQ(child<QAction>(*window, "updateAction").text(), tr.text(key::updateCheck));
    EXPECT_EQ(child<QAction>(*window, "quitAction").text(), tr.text(key::menuQuit));
    EXPECT_EQ(child<QToolButton>(*window, "settingsButton").text(), tr.text(key::settingsTitle));
}

TEST_F(MainWindowTest, SidebarArrowsKeepTheKeyboardAndReturnEntersTheScreen) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    // The scan brings the session to the review stage, which gives Up an earlier stage to move to
    // and Down a way back.
    ASSERT_TRUE(scan(*session));
    ASSERT_EQ(session->stage(), Stage::review);
    SidebarView& sidebar = child<SidebarView>(*window, "sidebar");
    // A widget reports hasFocus() only inside the active window, so the window is activated before
    // the focus is set.
    window->activateWindow();
    sidebar.setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(sidebar.hasFocus());
    QTest::keyClick(&sidebar, Qt::Key_Up);
    EXPECT_EQ(session->stage(), Stage::setup);
    EXPECT_TRUE(sidebar.hasFocus());
    QTest::keyClick(&sidebar, Qt::Key_Down);
    EXPECT_EQ(session->stage(), Stage::review);
    EXPECT_TRUE(sidebar.hasFocus());
    QTest::keyClick(&sidebar, Qt::Key_Return);
    EXPECT_FALSE(sidebar.hasFocus());
    // Which control receives the focus is left open; it has to lie somewhere inside the current
    // screen.
    EXPECT_TRUE(window->screen()->isAncestorOf(QApplication::focusWidget()));
    // Tab from the sidebar goes into the screen as well.
    sidebar.setFocus(Qt::OtherFocusReason);
    QTest::keyClick(&sidebar, Qt::Key_Tab);
    EXPECT_TRUE(window->screen()->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(MainWindowTest, CtrlCommaOpensAndClosesTheSettings) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    EXPECT_EQ(child<QAction>(*window, "settingsAction").shortcut(),
              QKeySequence(Qt::CTRL | Qt::Key_Comma));
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    ASSERT_TRUE(child<SettingsView>(*window, "settings").isVisible());
    // The popover holds the keyboard now; the same keys close it.
    QWidget* popup = QApplication::activePopupWidget();
    // Comparing addresses shows that the popup is the settings view itself and not some other
    // popup, such as an open list.
    ASSERT_EQ(popup, &child<SettingsView>(*window, "settings"));
    QTest::keyClick(popup, Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_FALSE(child<SettingsView>(*window, "settings").isVisible());
    QTest::keyClick(window.get(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_TRUE(child<SettingsView>(*window, "settings").isVisible());
    // Leaves no popup open when the window is destroyed at the end of the test.
    child<SettingsView>(*window, "settings").hide();
}

TEST_F(MainWindowTest, TheWindowShrinksToTheContentFloorExactly) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    // 200 x 100 is meant to be below the floor: Qt raises a smaller request to the minimum size,
    // so the window ends at exactly that size.
    window->resize(200, 100);
    // One pass of the event loop lets the layout give the splitter its new size before it is read.
    QTest::qWait(0);
    EXPECT_EQ(child<QSplitter>(*window, "content").size(), MainWindow::contentMinimum());
    EXPECT_EQ(window->size(), window->minimumSize());
}

TEST_F(MainWindowTest, TheUpdateCommandIsOffDuringAScanAndBackAfter) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    EXPECT_TRUE(child<QAction>(*window, "updateAction").isEnabled());
    {
        // Holds the scan at its core call, so the action is read while the scan is certainly
        // running. The gate's scope ends before the wait for idle, which needs the scan to finish.
        TaskGate gate(TaskPoint::scan);
        session->setup().startScan();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_FALSE(child<QAction>(*window, "updateAction").isEnabled());
    }
    ASSERT_TRUE(waitIdle(*session));
    // The action is read without opening its menu, so its state has to follow the session and not
    // be worked out when the menu opens.
    EXPECT_TRUE(child<QAction>(*window, "updateAction").isEnabled())
        << "without reopening the menu";
}

TEST_F(MainWindowTest, TheUndoSheetFollowsThePreparedUndo) {
    // An earlier run: preparing its undo takes access to its folders again.
    const ArchivedRun run = finishRun(makeSession(makeSource()));
    // A fresh session over the same settings: the run reaches it as an archived record, not as its
    // own current run.
    SessionModel session(temp_.settings());
    auto window = windowOf(session);

    session.run().prepareUndo(run);
    ASSERT_TRUE(waitIdle(session));
    ASSERT_TRUE(session.run().preparedUndo());
    EXPECT_FALSE(session.run().earlierAccess().empty());
    QDialog* sheet = window->undoSheet().sheet();
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    // The user dismisses it: the prepared undo and the earlier run's access go away.
    sheet->reject();
    // reject() on the sheet has to reach the session, clearing the prepared undo and the access
    // together.
    EXPECT_FALSE(session.run().preparedUndo());
    EXPECT_TRUE(session.run().earlierAccess().empty());
    EXPECT_FALSE(window->undoSheet().sheet());

    // Gone from the session: the sheet closes, and that is no dismissal.
    session.run().prepareUndo(run);
    ASSERT_TRUE(waitIdle(session));
    ASSERT_TRUE(window->undoSheet().sheet());
    session.run().dismissPreparedUndo();
    EXPECT_FALSE(window->undoSheet().sheet());
    EXPECT_FALSE(session.run().earlierAccess().empty()) << "only a dismissal releases it";
}

TEST_F(MainWindowTest, QuittingMidApplyEndsAfterTheMoveInFlightAndResumes) {
    // Forty files leave room to stop after about four moves with plenty still to do for the second
    // session.
    const std::string source = makeManySource("many", 40);
    {
        auto session = makeSession(source);
        ASSERT_TRUE(scan(*session));
        ASSERT_TRUE(prepare(*session));
        auto window = windowOf(*session);
        SlowRenames slow;
        bool quitAsked = false;
        bool keptRunning = false;
        // ASSERT_TRUE returns from this lambda alone, not from the test, so a missing question
        // ends the answer and the test goes on to its waits.
        const auto answer = [&](const char* button) {
            ASSERT_TRUE(window->quitQuestion());
            EXPECT_EQ(window->quitQuestion()->text(), text(key::quitAsk));
            window->quitQuestion()->findChild<QPushButton*>(QString::fromLatin1(button))->click();
        };
        QObject::connect(&session->run(), &RunFlow::progressChanged, [&] {
            // Asked first: "Keep running" goes on, "Stop" stops after the current move.
            if (session->run().progress().done >= 2 && !keptRunning) {
                // Set before the action is triggered, so that a progress signal arriving while the
                // question is open does not ask again.
                keptRunning = true;
                child<QAction>(*window, "quitAction").trigger();
                answer("quitKeepRunning");
                EXPECT_FALSE(window->quitPending());
            } else if (session->run().progress().done >= 4 && !quitAsked) {
                quitAsked = true;
                child<QAction>(*window, "quitAction").trigger();
                answer("quitStop");
            }
        });
        // The typed text is the number of items in the plan, 40 here.
        session->run().confirmApply(QStringLiteral("40"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return quitAsked; }, 30000));
        EXPECT_TRUE(window->isVisible()) << "the window stays while the apply runs";
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->quitPending(); }, 30000));
        EXPECT_TRUE(window->quitPending());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
        // The window may close only once the session has no task left, so a closed window means
        // the move in flight has ended.
        EXPECT_FALSE(session->isWorking());
        ASSERT_TRUE(session->run().applyResult());
        EXPECT_TRUE(session->run().applyResult()->cancelled);
    }
    // Plays the part of the next start of the application: a new session that knows the run only
    // through the stored settings.
    SessionModel next(temp_.settings());
    ASSERT_EQ(next.restore().kind, SessionState::Case::applied);
    // Fewer than 40 logged moves proves that the stop took effect part of the way through.
    EXPECT_LT(next.restore().logged, 40);
    ASSERT_FALSE(next.review().loadPlan());
    ASSERT_TRUE(prepare(next));
    ASSERT_TRUE(confirm(next));
    // The second apply takes up the rest: 40 logged of 40, so moves from the first session are not
    // logged twice.
    EXPECT_EQ(next.restore(), SessionState::applied(40, 40));
}

// A task blocked in the file system (here held at its core call) never reaches its next item:
// quitting closes the window after a moment anyway, and the application leaves its loop.
TEST_F(MainWindowTest, QuittingDuringAHungScanClosesTheWindow) {
    const std::string source = makeManySource("hung", 5);
    auto session = makeSession(source);
    auto window = windowOf(*session);
    window->show();
    TaskGate gate(TaskPoint::scan);
    session->setup().startScan();
    ASSERT_TRUE(gate.waitArrived());
    child<QAction>(*window, "quitAction").trigger();
    EXPECT_TRUE(window->quitPending());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, 30000));
    // Unlike the apply above, a hung scan does not keep the window open: it closes while the
    // session still counts as working.
    EXPECT_TRUE(session->isWorking()) << "the task is still held";
    // The task is let go and waited for here, before the session it works for is destroyed.
    gate.open();
    ASSERT_TRUE(waitIdle(*session));
}

}  // namespace
}  // namespace pallisto::app
