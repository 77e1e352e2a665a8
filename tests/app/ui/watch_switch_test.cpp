// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic tidying in the window: the setup screen's switch as a user meets it (its name, its
// status, a refusal that springs back with its message), an automatic batch undone from the
// sidebar, and pictures of both for review (samples/).
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/model/string_keys.h"
#include "app/model/watch_model.h"
#include "app/ui/confirm_sheet.h"
#include "app/ui/main_window.h"
#include "app/ui/setup_view.h"
#include "app/ui/sheet_presenter.h"
#include "app/ui/sidebar.h"
#include "app/ui/watch_switch.h"
#include "core/auto_tidy.h"
#include "core/paths.h"
#include "core/watch_folder.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

namespace fs = std::filesystem;
using testing::child;
using testing::ScopedEnv;
using testing::shownText;
using testing::waitIdle;

// The base class's dirs_ exists before these members, so XDG_CONFIG_HOME can point into the test's
// own tree and whatever the switch stores there stays away from the user's settings. The service
// manager command is replaced by true, which succeeds whatever its arguments, so switching on
// needs no running manager.
class WatchWindowTest : public testing::GalleryTest {
  protected:
    WatchWindowTest()
        : config_("XDG_CONFIG_HOME", dirs_ / "config"), systemctl_("PALLISTO_SYSTEMCTL", "true") {}

    // Makes the folder, then returns its canonical path, so that the batch and the session are
    // given one spelling of the destination.
    std::string sortedFolder() {
        const std::string folder = dirs_ / "sorted";
        pallisto::testing::makeDirs(folder);
        return canonicalURL(folder);
    }

    // A finished automatic batch of a watched source's three files.
    std::string runBatch(const std::string& source, const std::string& dest) {
        // The work folder follows from the source's spelling, so the caller has to pass the
        // canonical path, as the sidebar test does.
        const std::string folder = Watch::folderFor(source);
        Watch::ensureFolder(folder);
        // The stored options name both folders, which is why the undo further down expects no
        // folder dialog first.
        Watch::writeOptions(folder, WatchOptions{.source = source, .dest = dest});
        // The files were written moments ago and still have to move, hence the empty settle time.
        const AutoTidyResult batch = Workflow::tidyAutomatically(
            AutoTidyRequest{.source = source, .dest = dest, .workFolder = folder, .settle = {}});
        EXPECT_EQ(batch.outcome, AutoTidyOutcome::moved);
        // Without an archived log this gives an empty string, and the caller then has no run to
        // look up.
        return batch.archivedLog.value_or("");
    }

    // Works only while the setup screen is the window's current screen.
    static SetupView& setupOf(MainWindow& window) {
        auto* setup = qobject_cast<SetupView*>(window.screen());
        EXPECT_TRUE(setup);
        return *setup;
    }

    // Saves four pictures of one state, two appearances times two languages, named
    // window-state-appearance-language.png.
    void shoot(MainWindow& window, const QString& state) {
        for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
            for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
                localizer_.setAppearance(appearance);
                localizer_.setLanguage(language);
                // Lets the queued layout and paint work of the new language and colours run before
                // the picture is taken.
                QCoreApplication::processEvents();
                const QImage image = window.grab().toImage();
                const QString name = QStringLiteral(PALLISTO_SAMPLE_DIR "/window-%1-%2-%3.png")
                                         .arg(state, QString::fromLatin1(rawText(appearance)),
                                              QString::fromLatin1(rawText(language)));
                // Saving makes no folders, so the samples folder must exist beforehand or this
                // fails.
                EXPECT_TRUE(image.save(name)) << name.toStdString();
            }
        }
        // The test goes on with the same window, so it gets its light, English state back.
        localizer_.setAppearance(AppAppearance::light);
        localizer_.setLanguage(AppLanguage::en);
    }

    ScopedEnv config_;
    ScopedEnv systemctl_;
};

// One window goes through on, off and refused in turn, and after each step the box is compared
// with the model or the text beside it, so neither can drift from the other.
TEST_F(WatchWindowTest, TheSwitchSaysWhereItStandsAndSpringsBackWhenRefused) {
    const std::string source = makeSource("Downloads");
    auto session = makeSession(source, sortedFolder());
    auto window = windowOf(*session);
    WatchSwitch& watch = child<WatchSwitch>(setupOf(*window), "watchSwitch");
    QCheckBox& toggle = child<QCheckBox>(watch, "watchToggle");
    ASSERT_TRUE(toggle.isVisible());
    EXPECT_EQ(toggle.accessibleName(), text(key::watchSwitch));
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(shownText(watch, "watchStatus"), text(key::watchOff));

    // The keyboard's way: the box takes focus and Space switches it.
    toggle.setFocus();
    QTest::keyClick(&toggle, Qt::Key_Space);
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_TRUE(watch.model().state().active);
    // Two sentences joined by a space: the switch is on, and no batch has run yet.
    EXPECT_EQ(shownText(watch, "watchStatus"),
              text(key::watchOn) + " " + text(key::watchLastNever));
    EXPECT_EQ(shownText(watch, "watchError"), QString());
    // The mouse's way, on the box itself.
    const QPoint box(4, toggle.height() / 2);
    // A check box answers clicks on its indicator and label, so the click lands four pixels from
    // the left edge at half height; the middle of a wide box could miss.
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, box);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(watch.model().state().active);

    // A folder that is never tidied unattended: the box stays off and says why.
    pallisto::testing::writeFile(source + "/Makefile", "all:\n");
    session->acceptDroppedFolder(source, FolderRole::source);
    QTest::mouseClick(&toggle, Qt::LeftButton, {}, box);
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(shownText(watch, "watchError"), text(key::watchRefusedRisk));
    // A refusal must not leave options behind, and those stored by the earlier switching on must
    // be gone too.
    EXPECT_FALSE(fs::exists(Watch::folderFor(canonicalURL(source)) + "/watch.options"));
}

// The batch runs through the core before the session exists, so the sidebar can know of it only
// from what the run left on disk.
TEST_F(WatchWindowTest, AnAutomaticBatchIsUndoneFromTheSidebar) {
    const std::string source = canonicalURL(makeSource("Downloads"));
    const std::string sorted = sortedFolder();
    const std::string log = runBatch(source, sorted);
    SessionModel session(temp_.settings());
    session.acceptDroppedFolder(source, FolderRole::source);
    session.setRootMode(false);
    session.acceptDroppedFolder(sorted, FolderRole::destination);
    session.setup().setSettleText(QStringLiteral("120"));
    auto window = windowOf(session);
    shoot(*window, "watch-switch");

    SidebarView& sidebar = child<SidebarView>(*window, "sidebar");
    // The log's path doubles as the run's identifier, which the selection below is compared with.
    const QModelIndex row = sidebar.sidebarModel().index(sidebar.sidebarModel().rowOf(log));
    ASSERT_TRUE(row.isValid());
    // Rows are painted on the viewport and visualRect is in its coordinates, so the click is sent
    // there and not to the view.
    QTest::mouseClick(sidebar.viewport(), Qt::LeftButton, {}, sidebar.visualRect(row).center());
    ASSERT_EQ(session.selectedEarlierID(), log);
    shoot(*window, "watch-batch");

    QPushButton* undo = nullptr;
    // Several buttons may carry this name in the window, so the visible one is taken.
    for (QPushButton* button : window->findChildren<QPushButton*>(QStringLiteral("undoButton")))
        if (button->isVisible()) undo = button;
    ASSERT_TRUE(undo);
    QTest::mouseClick(undo, Qt::LeftButton);
    // The confirmation is looked for once the session is idle again, as undo prepares its work
    // first.
    ASSERT_TRUE(waitIdle(session));
    auto* sheet = qobject_cast<ConfirmSheet*>(window->undoSheet().sheet());
    ASSERT_TRUE(sheet) << "no folder dialog comes first: the watch named the folders";
    // The count to type is the batch's three files.
    QTest::keyClicks(&child<QLineEdit>(*sheet, "confirmField"), QStringLiteral("3"));
    QTest::keyClick(&child<QLineEdit>(*sheet, "confirmField"), Qt::Key_Return);
    ASSERT_TRUE(waitIdle(session));
    ASSERT_TRUE(session.run().undoResult());
    for (const char* name : {"report.pdf", "song.mp3", "notes.txt"})
        EXPECT_TRUE(fs::exists(source + "/" + name)) << name;
}

}  // namespace
}  // namespace pallisto::app
