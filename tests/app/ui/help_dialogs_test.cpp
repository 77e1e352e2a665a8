// Help → Keyboard Shortcuts (Ctrl+?) lists every shortcut the window and its screens define, in
// the interface language; F1 opens the manual or, without a handler, the help of the screen
// shown. Also pictures of both, and of the symbols with and without an icon theme.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>

#include "app/model/string_keys.h"
#include "app/ui/help_dialogs.h"
#include "app/ui/icons.h"
#include "app/ui/main_window.h"
#include "app/ui/review_view.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using HelpTest = testing::WindowTest;
using testing::child;

// Compares the rows of the shortcuts window with the keys the screens really set, and follows F1
// from a manual opener to the built-in help page. rowTexts flattens each row to one string, so
// that lists are easy to search and to print on failure. Actions return no dialog, so openDialog
// looks for the one just opened among the visible top-level widgets. A test therefore closes a
// dialog before it looks for another of the same type. The picture test also switches the icon
// theme, which belongs to the whole process, and restores it in each round.
QStringList rowTexts(const std::vector<ShortcutRow>& rows) {
    QStringList out;
    for (const ShortcutRow& row : rows) out << row.group + " | " + row.text + " | " + row.keys;
    return out;
}

// Returns the first visible top-level widget of the given type, or null if there is none. A dialog
// that is closed but not yet deleted is hidden and so passed over. With two open at once, the
// result would depend on Qt's unspecified widget order.
template <typename Dialog>
Dialog* openDialog() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) {
            return dialog;
        }
    }
    return nullptr;
}

TEST_F(HelpTest, ShortcutsListTheWindowsActionsAndEveryScreensInTheInterfaceLanguage) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    // Key names differ between platforms, so the expected rows are built with a native conversion
    // instead of fixed text such as "Ctrl+Q".
    const auto keys = [](const QKeySequence& sequence) {
        return sequence.toString(QKeySequence::NativeText);
    };
    const QString everywhere = text(key::shortcutsEverywhere);
    const QStringList rows = rowTexts(shortcutRows(*window, localizer_.strings()));
    // The literal labels are English, so this half relies on the fixture starting in that
    // language.
    for (const QString& expected : {
             everywhere + " | Settings | " + keys(QKeySequence(Qt::CTRL | Qt::Key_Comma)),
             everywhere + " | Quit Pallisto | " + keys(QKeySequence(Qt::CTRL | Qt::Key_Q)),
             everywhere + " | Keyboard Shortcuts | " +
                 keys(QKeySequence(Qt::CTRL | Qt::Key_Question)),
             everywhere + " | Pallisto Help | F1",
             text(key::stageSetup) + " | " + text(key::shortcutsScan) + " | " +
                 keys(QKeySequence(Qt::Key_Return)),
             text(key::stageReview) + " | " + text(key::shortcutsSearch) + " | " +
                 keys(QKeySequence::Find),
             text(key::stageReview) + " | " + text(key::shortcutsPreview) + " | " +
                 keys(QKeySequence(Qt::CTRL | Qt::Key_Y)),
         }) {
        EXPECT_TRUE(rows.contains(expected)) << expected.toStdString() << "\nin\n"
                                             << rows.join('\n').toStdString();
    }
    // Four rows for the whole window, one for setup and two for review make seven. The count
    // catches an extra or doubled row, which the contains checks would miss, and has to grow with
    // each new shortcut.
    EXPECT_EQ(rows.size(), 7) << rows.join('\n').toStdString();

    localizer_.setLanguage(AppLanguage::tr);
    const Strings tr = Strings::forLanguage(AppLanguage::tr);
    // The window is the one built in English, so its actions must have changed their texts in
    // place.
    const QStringList turkish = rowTexts(shortcutRows(*window, localizer_.strings()));
    EXPECT_TRUE(turkish.contains(tr.text(key::shortcutsEverywhere) + " | Klavye Kısayolları | " +
                                 keys(QKeySequence(Qt::CTRL | Qt::Key_Question))))
        << turkish.join('\n').toStdString();
    EXPECT_TRUE(turkish.contains(tr.text(key::stageReview) + " | " + tr.text(key::shortcutsSearch) +
                                 " | " + keys(QKeySequence::Find)));

    // Ctrl+? opens the window listing them.
    QTest::keyClick(window.get(), Qt::Key_Question, Qt::ControlModifier);
    // keyClick has to return before this lookup can run, so the dialog must open without a nested
    // event loop; exec() would block the test.
    auto* dialog = openDialog<ShortcutsDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), tr.text(key::shortcutsTitle));
    // Without MatchRecursive only top-level items would be searched, and a row placed below a
    // group item would not be found.
    EXPECT_FALSE(
        child<QTreeWidget>(*dialog, "shortcutsTree")
            .findItems(tr.text(key::shortcutsPreview), Qt::MatchExactly | Qt::MatchRecursive)
            .isEmpty());
    dialog->close();
}

TEST_F(HelpTest, TheScreensShortcutsAreTheOnesTheTableLists) {
    // The table stands for screens not built; it must say what they really set.
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    std::vector<QKeySequence> listed;
    // Only this direction is checked key by key: whatever a screen sets must be in the table. A
    // table entry that no screen sets would not be noticed by expectListed.
    for (const ScreenShortcut& entry : screenShortcuts()) listed.push_back(entry.keys);
    const auto expectListed = [&](const QKeySequence& keys) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), keys), listed.end())
            << keys.toString().toStdString() << " is not in the shortcuts window";
    };
    for (const QShortcut* shortcut : window->screen()->findChildren<QShortcut*>()) {
        // Key_Enter is the keypad key, which Qt keeps apart from Key_Return. It is skipped because
        // the table names Return alone for the scan.
        if (shortcut->key() != QKeySequence(Qt::Key_Enter)) expectListed(shortcut->key());
    }
    ASSERT_TRUE(scan(*session));
    // Lets the window replace the setup screen with the review screen before screen() is asked
    // again.
    QCoreApplication::processEvents();
    auto* review = qobject_cast<ReviewView*>(window->screen());
    ASSERT_TRUE(review);
    int found = 0;
    for (const QAction* action : review->findChildren<QAction*>()) {
        for (const QKeySequence& keys : action->shortcuts()) {
            expectListed(keys);
            // Counts key sequences and not actions, so an action without a shortcut adds nothing.
            ++found;
        }
    }
    // The two are search and preview, as in the review rows of the previous test. Without this
    // count, a loop that found no actions would pass unnoticed.
    EXPECT_EQ(found, 2);
}

TEST_F(HelpTest, F1OpensTheManualOrTheHelpOfTheScreenShown) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    int opened = 0;
    bool handler = true;
    // The opener's result says whether the manual was shown. Capturing by reference lets the same
    // opener answer true for the first F1 and false for the next.
    window->help().setManualOpener([&] {
        ++opened;
        return handler;
    });
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(openDialog<HelpPage>()) << "the desktop's viewer shows the manual";

    handler = false;
    QTest::keyClick(window.get(), Qt::Key_F1);
    auto* page = openDialog<HelpPage>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->windowTitle(), text(key::manualTitle));
    auto* body = page->findChild<QLabel*>(QStringLiteral("helpText"));
    ASSERT_TRUE(body);
    EXPECT_EQ(body->text(), text(key::manualSetup));
    page->close();
    QCoreApplication::processEvents();

    ASSERT_TRUE(scan(*session));
    QCoreApplication::processEvents();
    // The opener still answers false, so the built-in page opens again. The action is triggered
    // directly this time, and the text has to match the review screen now shown.
    window->help().manual().trigger();
    page = openDialog<HelpPage>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->findChild<QLabel*>(QStringLiteral("helpText"))->text(),
              text(key::manualReview));
    page->close();
}

TEST_F(HelpTest, AboutNamesTheLicenceAndTheVersion) {
    for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
        // The version is passed in as an argument, so finding it in the result shows that each
        // language's text has a place for it.
        const QString about =
            Strings::forLanguage(language).text(key::aboutText, {QStringLiteral(PALLISTO_VERSION)});
        EXPECT_TRUE(about.contains(QStringLiteral("GPL-3.0-or-later")));
        EXPECT_TRUE(about.contains(QStringLiteral(PALLISTO_VERSION)));
    }
}

// ---- Pictures.

using HelpGallery = testing::GalleryTest;

// A sheet of every symbol at 16 and 32 pixels, normal and disabled, on the window colour.
QImage symbolSheet() {
    const auto symbols = allSymbols();
    // Each symbol takes a column 44 pixels wide after a left margin of 8, so ten symbols need 448
    // pixels. The last row starts at 70 and is 16 high, which ends at 86 and fits the height of
    // 100.
    QImage sheet(QSize(int(symbols.size()) * 44 + 8, 100), QImage::Format_ARGB32);
    sheet.fill(QApplication::palette().color(QPalette::Window));
    QPainter painter(&sheet);
    int x = 8;
    for (Symbol symbol : symbols) {
        const QIcon shown = icon(symbol);
        painter.drawPixmap(x, 8, shown.pixmap(16, 16));
        painter.drawPixmap(x, 32, shown.pixmap(32, 32));
        painter.drawPixmap(x, 70, shown.pixmap(QSize(16, 16), QIcon::Disabled));
        x += 44;
    }
    return sheet;
}

TEST_F(HelpGallery, ShortcutsHelpAndSymbols) {
    auto session = makeSession(makeSource());
    auto window = windowOf(*session);
    // Answering false keeps the desktop's viewer out of the test and makes showHelp open the page
    // that is grabbed below.
    window->help().setManualOpener([] { return false; });
    // Both values are read before the loop, because each round overwrites them and needs the
    // originals to put back.
    const QStringList themes = QIcon::themeSearchPaths();
    const QString theme = QIcon::themeName();
    for (AppAppearance appearance : {AppAppearance::light, AppAppearance::dark}) {
        localizer_.setAppearance(appearance);
        const QString scheme = QString::fromLatin1(rawText(appearance));
        for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
            localizer_.setLanguage(language);
            const QString suffix = scheme + "-" + QString::fromLatin1(rawText(language));
            window->help().showShortcuts();
            auto* shortcuts = openDialog<ShortcutsDialog>();
            ASSERT_TRUE(shortcuts);
            QCoreApplication::processEvents();
            EXPECT_TRUE(
                shortcuts->grab().save(PALLISTO_SAMPLE_DIR "/shortcuts-" + suffix + ".png"));
            shortcuts->close();
            window->help().showHelp();
            auto* page = openDialog<HelpPage>();
            ASSERT_TRUE(page);
            QCoreApplication::processEvents();
            EXPECT_TRUE(page->grab().save(PALLISTO_SAMPLE_DIR "/help-" + suffix + ".png"));
            page->close();
            QCoreApplication::processEvents();
        }
        // Our own symbols (no theme), then the desktop's where it has them.
        QIcon::setThemeSearchPaths({});
        QIcon::setThemeName(QString());
        // symbolSheet asks for every icon again, so each call draws with the theme settings in
        // force at that moment.
        EXPECT_TRUE(symbolSheet().save(PALLISTO_SAMPLE_DIR "/symbols-own-" + scheme + ".png"));
        QIcon::setThemeSearchPaths({QStringLiteral("/usr/share/icons")});
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        // Only the saving is checked, so the test does not fail for want of an installed theme.
        EXPECT_TRUE(symbolSheet().save(PALLISTO_SAMPLE_DIR "/symbols-theme-" + scheme + ".png"));
        QIcon::setThemeSearchPaths(themes);
        QIcon::setThemeName(theme);
        // Taken after the theme is restored. The inner loop ends with Turkish, so this picture
        // shows the window in that language.
        EXPECT_TRUE(window->grab().save(PALLISTO_SAMPLE_DIR "/symbols-window-" + scheme + ".png"));
    }
}

}  // namespace
}  // namespace pallisto::app
