// Renders the window in the states worth looking at, in both languages and both schemes, and
// writes them as PNG files beside the tests (samples/) for review.
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/model/updates.h"
#include "app/ui/appearance.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_view.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using testing::child;

// Saves pictures of the main window for a session that each test first brings into the wanted
// state. One window serves all four combinations: shoot changes the shared localizer_ and the open
// window has to follow. The popover is a window of its own and absent from the main window's grab,
// so it is grabbed separately and painted on top. At the end localizer_ is set to light and
// English, so the next call starts from the same point.
class Gallery : public testing::GalleryTest {
  protected:
    // Writes the window (and an open popover over it) in every language and scheme.
    void shoot(SessionModel& session, const QString& state, bool popover = false) {
        // Declared before the window that receives it, so it is destroyed after the window.
        Updates updates{Updates::ControllerFactory{}};
        MainWindow window(session, localizer_, updates);
        window.show();
        // An ASSERT here leaves only shoot; the calling test goes on with its next state.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
            for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
                localizer_.setAppearance(appearance);
                localizer_.setLanguage(language);
                // Delivers the events queued by the two changes, so that the grab shows their
                // result.
                QCoreApplication::processEvents();
                QImage image = window.grab().toImage();
                if (popover) {
                    child<QAction>(window, "settingsAction").trigger();
                    // Turns the popover's screen position into window coordinates: with the window
                    // at (100, 80) and the popover at (140, 130), it is painted at (40, 50).
                    const QPoint at =
                        window.mapFromGlobal(child<SettingsView>(window, "settings").pos());
                    QPainter painter(&image);
                    painter.drawImage(at, child<SettingsView>(window, "settings").grab().toImage());
                    // Hidden again so that the next round's trigger opens it afresh.
                    child<SettingsView>(window, "settings").hide();
                }
                ASSERT_FALSE(image.isNull());
                const QString name = QStringLiteral(PALLISTO_SAMPLE_DIR "/window-%1-%2-%3.png")
                                         .arg(state, QString::fromLatin1(rawText(appearance)),
                                              QString::fromLatin1(rawText(language)));
                EXPECT_TRUE(image.save(name)) << name.toStdString();
            }
        }
        localizer_.setAppearance(AppAppearance::light);
        localizer_.setLanguage(AppLanguage::en);
    }
};

TEST_F(Gallery, SetupEmptyReadyAndBannered) {
    {
        SessionModel empty(temp_.settings());
        shoot(empty, "setup-empty", true);
    }
    const std::string source = makeManySource("Downloads", 10);
    auto session = makeSession(source);
    session->setup().setOlderThanText(QStringLiteral("30d"));
    shoot(*session, "setup-ready");

    // The model built next is a new one, so the picture shows what is left of a stopped apply
    // after a restart, not what session holds in memory.
    ASSERT_TRUE(applyStoppedAfter(*session, 3));
    SessionModel stopped(temp_.settings());
    shoot(stopped, "setup-bannered");
}

TEST_F(Gallery, SidebarWithEarlierRunsAndBlockedStages) {
    // Both runs are finished before the session below is created, so it can list them as earlier
    // ones.
    finishRun(makeSession(makeSource("first")));
    finishRun(makeSession(makeSource("second")));
    SessionModel session(temp_.settings());
    session.setRootMode(false);
    const std::string third = makeSource("third");
    pallisto::testing::makeDirs(third + "/inner");
    session.acceptDroppedFolder(third, FolderRole::source);
    // The destination lies inside the source, which is how this test gets its blocked stages.
    session.acceptDroppedFolder(third + "/inner", FolderRole::destination);
    shoot(session, "sidebar-earlier");
}

}  // namespace
}  // namespace pallisto::app
