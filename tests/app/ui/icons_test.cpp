// Symbols come from the icon theme where it has them, and from the widget style where not, so
// every symbol shows even without any theme.
#include <QDir>
#include <QFile>
#include <QIcon>

#include <gtest/gtest.h>

#include "app/ui/icons.h"
#include "tests/core/test_support.h"

namespace pallisto::app {
namespace {

// Installs a theme of its own as the only one for the object's life.
class FixtureTheme {
  public:
    // The icon settings are global to the process, so the initialiser list saves them before the
    // body replaces them. The theme has one fixed 16 pixel directory, and each requested name gets
    // a copy of the same picture, so tests can tell icons apart by name only.
    explicit FixtureTheme(const std::vector<std::string>& icons)
        : paths_(QIcon::themeSearchPaths()),
          name_(QIcon::themeName()),
          fallback_(QIcon::fallbackThemeName()) {
        const std::string theme = dir_ / "fixture";
        pallisto::testing::makeDirs(theme + "/16x16/status");
        pallisto::testing::writeFile(theme + "/index.theme",
                                     "[Icon Theme]\nName=fixture\nDirectories=16x16/status\n\n"
                                     "[16x16/status]\nSize=16\nType=Fixed\n");
        for (const std::string& icon : icons) {
            QFile::copy(QStringLiteral(":/icons/org.pallisto.Pallisto.svg"),
                        QString::fromStdString(theme + "/16x16/status/" + icon + ".svg"));
        }
        QIcon::setThemeSearchPaths({QString::fromStdString(dir_.path())});
        // The fallback is replaced too, or an icon missing here could still come from another
        // theme.
        QIcon::setFallbackThemeName(QStringLiteral("fixture"));
        QIcon::setThemeName(QStringLiteral("fixture"));
    }
    // Runs also when a failed ASSERT ends a test early, so the next test gets the old theme back.
    ~FixtureTheme() {
        QIcon::setThemeSearchPaths(paths_);
        QIcon::setFallbackThemeName(fallback_);
        QIcon::setThemeName(name_);
    }

  private:
    pallisto::testing::TempDir dir_;
    QStringList paths_;
    QString name_;
    QString fallback_;
};

TEST(Icons, TheThemesIconIsUsedWhereItHasOne) {
    FixtureTheme theme({"dialog-warning"});
    const QIcon warning = icon(Symbol::exclamationmarkTriangle);
    // An icon found in the theme reports its theme name, while one from the widget style has none.
    EXPECT_EQ(warning.name(), "dialog-warning");
    EXPECT_TRUE(icon(Symbol::folder).name().isEmpty()) << "the style's icon";
    EXPECT_FALSE(icon(Symbol::folder).isNull());
}

TEST(Icons, EverySymbolHasAnIconWithoutATheme) {
    FixtureTheme theme({});
    // Pins the number of symbols, so adding or dropping one fails here until the number is
    // changed.
    ASSERT_EQ(allSymbols().size(), 15u);
    for (Symbol symbol : allSymbols()) {
        SCOPED_TRACE(symbolName(symbol).data());
        const QIcon shown = icon(symbol);
        EXPECT_FALSE(shown.isNull());
        // An icon that is not null can still draw nothing at a given size, so the pixmap is
        // checked as well.
        EXPECT_FALSE(shown.pixmap(16, 16).isNull());
    }
}

}  // namespace
}  // namespace pallisto::app
