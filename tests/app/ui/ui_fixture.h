// The widget tests' fixture: the session flow fixture (real folders, settings, work folder)
// with an English localizer that asks no portal, and helpers to read texts by key; the main
// window over a session; and the picture tests' setting of schemes and languages.
#pragma once

#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QTest>
#include <QWidget>

#include <memory>

#include <unistd.h>

#include "app/model/localizer.h"
#include "app/model/updates.h"
#include "app/ui/appearance.h"
#include "app/ui/main_window.h"
#include "core/sys.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app::testing {

// Every rename waits 20 ms while the object lives, so a stop or a quit lands in the middle of
// an apply.
class SlowRenames {
  public:
    SlowRenames() : previous_(sys().renameat2) {
        original = previous_;
        sys().renameat2 = [](int a, const char* b, int c, const char* d, unsigned e) {
            ::usleep(20'000);
            return original(a, b, c, d, e);
        };
    }
    ~SlowRenames() { sys().renameat2 = previous_; }
    SlowRenames(const SlowRenames&) = delete;
    SlowRenames& operator=(const SlowRenames&) = delete;

  private:
    static inline decltype(SysCalls::renameat2) original = nullptr;
    decltype(SysCalls::renameat2) previous_;
};

class UiTest : public SessionFlowTest {
  protected:
    UiTest() : localizer_(temp_.settings(), QDBusConnection(QStringLiteral("none"))) {
        localizer_.setLanguage(AppLanguage::en);
    }

    QString text(std::string_view key, const MessageArgs& args = {}) const {
        return localizer_.strings().text(key, args);
    }

    // Scans and applies, stopping the apply once `moves` moves are reported (renames slowed,
    // so it stops soon after); true when the apply ended.
    bool applyStoppedAfter(SessionModel& session, std::int64_t moves) {
        if (!scan(session) || !prepare(session)) return false;
        SlowRenames slow;
        const QMetaObject::Connection stop =
            QObject::connect(&session.run(), &RunFlow::progressChanged, [&session, moves] {
                if (session.run().progress().done >= moves) session.run().stopRun();
            });
        const bool ended = confirm(session);
        QObject::disconnect(stop);
        return ended;
    }

    Localizer localizer_;
};

// A main window, shown, over the session.
class WindowTest : public UiTest {
  protected:
    std::unique_ptr<MainWindow> windowOf(SessionModel& session) {
        auto window = std::make_unique<MainWindow>(session, localizer_, updates_);
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return window;
    }

    Updates updates_{Updates::ControllerFactory{}};
};

// Pictures for review (samples/): the application's palette follows the scheme, and the
// preferences return to light and English afterwards. A suite that only takes pictures is named
// *Gallery, which gives it the CTest label `gallery`: `ctest --preset gallery` runs those alone.
class GalleryTest : public WindowTest {
  protected:
    GalleryTest() {
        QDir().mkpath(QStringLiteral(PALLISTO_SAMPLE_DIR));
        QObject::connect(&localizer_, &Localizer::colorSchemeChanged, qApp,
                         [](ColorScheme scheme) { applyColorScheme(*qApp, scheme); });
    }
    ~GalleryTest() override {
        localizer_.setAppearance(AppAppearance::light);
        localizer_.setLanguage(AppLanguage::en);
        applyColorScheme(*qApp, ColorScheme::light);
    }
};

}  // namespace pallisto::app::testing
