// Language and appearance preferences, and the colour scheme read from the settings portal.
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "app/model/localizer.h"
#include "app/model/string_keys.h"
#include "tests/app/support/app_fixture.h"

namespace pallisto::app {
namespace {

using testing::FakePortal;
using testing::PrivateBus;
using testing::TempSettings;

QDBusConnection noBus() {
    return QDBusConnection(QStringLiteral("no-bus"));
}

TEST(LocalizerPreferences, ReadStoreAndRebuild) {
    TempSettings temp;
    {
        Localizer localizer(temp.settings(), noBus());
        EXPECT_EQ(localizer.language(), AppLanguage::system);
        EXPECT_EQ(localizer.appearance(), AppAppearance::system);
        EXPECT_EQ(localizer.strings().locale(), QLocale::system());

        QSignalSpy strings(&localizer, &Localizer::stringsChanged);
        localizer.setLanguage(AppLanguage::tr);
        EXPECT_EQ(temp.reopen()->value("language").toString(), QStringLiteral("tr"));
        EXPECT_EQ(strings.count(), 1);
        EXPECT_EQ(localizer.strings().text(key::setupScan), QStringLiteral("Tara"));
        EXPECT_EQ(localizer.strings().locale(), QLocale(QStringLiteral("tr")));
        EXPECT_EQ(QLocale().language(), QLocale::Turkish);
        localizer.setLanguage(AppLanguage::system);
        EXPECT_EQ(temp.reopen()->value("language").toString(), QStringLiteral("system"));
        localizer.setAppearance(AppAppearance::dark);
        EXPECT_EQ(temp.reopen()->value("appearance").toString(), QStringLiteral("dark"));
    }
    {
        Localizer again(temp.settings(), noBus());
        EXPECT_EQ(again.appearance(), AppAppearance::dark);
        EXPECT_EQ(again.colorScheme(), ColorScheme::dark);
    }
    // Unknown or mistyped stored values read as system.
    temp.settings().setValue("language", "klingon");
    temp.settings().setValue("appearance", QStringList{"dark", "light"});
    Localizer unknown(temp.settings(), noBus());
    EXPECT_EQ(unknown.language(), AppLanguage::system);
    EXPECT_EQ(unknown.appearance(), AppAppearance::system);
    EXPECT_EQ(unknown.colorScheme(), ColorScheme::light);
}

class PortalTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(bus_.running()) << "dbus-daemon did not start"; }
    PrivateBus bus_;
    TempSettings temp_;
};

TEST_F(PortalTest, ReadsTheColorSchemeInOneOrTwoVariants) {
    const std::vector<std::tuple<unsigned, int, ColorScheme>> cases{
        {1, 1, ColorScheme::dark},  {1, 2, ColorScheme::dark},  {0, 1, ColorScheme::light},
        {2, 2, ColorScheme::light}, {7, 1, ColorScheme::light},
    };
    for (const auto& [value, layers, expected] : cases) {
        FakePortal portal(bus_, value, layers);
        ASSERT_TRUE(portal.ready());
        Localizer localizer(temp_.settings(), bus_.connection());
        EXPECT_EQ(localizer.colorScheme(), expected) << value << " in " << layers;
    }
}

TEST_F(PortalTest, NoPortalIsLight) {
    Localizer localizer(temp_.settings(), bus_.connection());
    EXPECT_EQ(localizer.colorScheme(), ColorScheme::light);
}

TEST_F(PortalTest, ASlowPortalAnswersLater) {
    FakePortal portal(bus_, 1, 2, 800);
    ASSERT_TRUE(portal.ready());
    Localizer localizer(temp_.settings(), bus_.connection());
    EXPECT_EQ(localizer.colorScheme(), ColorScheme::light);
    QSignalSpy changed(&localizer, &Localizer::colorSchemeChanged);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return localizer.colorScheme() == ColorScheme::dark; }, 10000));
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(PortalTest, FollowsChangesUntilAFixedChoice) {
    FakePortal portal(bus_, 0, 1);
    ASSERT_TRUE(portal.ready());
    Localizer localizer(temp_.settings(), bus_.connection());
    ASSERT_EQ(localizer.colorScheme(), ColorScheme::light);
    QSignalSpy changed(&localizer, &Localizer::colorSchemeChanged);

    portal.send("other 1");  // another key of the same namespace changes nothing
    portal.send("set 1");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return localizer.colorScheme() == ColorScheme::dark; }, 10000));
    EXPECT_EQ(changed.count(), 1);

    localizer.setAppearance(AppAppearance::light);
    EXPECT_EQ(localizer.colorScheme(), ColorScheme::light);
    portal.send("set 0");
    portal.send("set 1");
    QTest::qWait(200);
    EXPECT_EQ(localizer.colorScheme(), ColorScheme::light);
    localizer.setAppearance(AppAppearance::dark);
    EXPECT_EQ(localizer.colorScheme(), ColorScheme::dark);
    localizer.setAppearance(AppAppearance::system);
    EXPECT_EQ(localizer.colorScheme(), ColorScheme::dark);
    portal.send("set 0");
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return localizer.colorScheme() == ColorScheme::light; }, 10000));
}

}  // namespace
}  // namespace pallisto::app
