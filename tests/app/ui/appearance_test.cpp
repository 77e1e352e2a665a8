// Palettes, named colours, the folder dialog and a rendered sample panel.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/model/localizer.h"
#include "app/model/string_keys.h"
#include "app/ui/appearance.h"
#include "app/ui/folder_dialog.h"
#include "tests/app/support/app_fixture.h"

namespace pallisto::app {
namespace {

using testing::TempSettings;

// Checks the two palettes for contrast, switches the application between schemes, inspects the
// folder dialog, and compares pictures of a sample panel. The first test reads colours as plain
// values and applies nothing. The tests that call applyColorScheme change the one QApplication
// that every test in the process shares, so they set the light scheme again once they are done.
// renderSamplePanel leaves the scheme it was given in force, and that reset falls to its caller.
TEST(Appearance, TextRolesAreReadableInBothSchemes) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // Adds the scheme to every failure message below, since the same line can fail for either
        // one.
        SCOPED_TRACE(std::string(rawText(scheme)));
        const QPalette p = paletteFor(scheme);
        // Both colours are taken from the Active group by name, because a palette keeps separate
        // colours for active, inactive and disabled widgets.
        const auto pair = [&](QPalette::ColorRole fg, QPalette::ColorRole bg) {
            return contrastRatio(p.color(QPalette::Active, fg), p.color(QPalette::Active, bg));
        };
        // A ratio of exactly 4.5 passes. EXPECT_GE carries on after a failure, so one run reports
        // every pair that falls short.
        EXPECT_GE(pair(QPalette::WindowText, QPalette::Window), 4.5);
        EXPECT_GE(pair(QPalette::Text, QPalette::Base), 4.5);
        // Item views paint every other row on AlternateBase when alternating colours are on, so
        // the same text colour has to work on both backgrounds.
        EXPECT_GE(pair(QPalette::Text, QPalette::AlternateBase), 4.5);
        EXPECT_GE(pair(QPalette::PlaceholderText, QPalette::Base), 4.5);
        EXPECT_GE(pair(QPalette::ButtonText, QPalette::Button), 4.5);
        EXPECT_GE(pair(QPalette::HighlightedText, QPalette::Highlight), 4.5);
        EXPECT_GE(pair(QPalette::ToolTipText, QPalette::ToolTipBase), 4.5);
        EXPECT_GE(pair(QPalette::Link, QPalette::Base), 4.5);
        for (QPalette::ColorRole bg : {QPalette::Window, QPalette::Base}) {
            EXPECT_GE(contrastRatio(namedColor(NamedColor::errorText, scheme), p.color(bg)), 4.5);
            EXPECT_GE(contrastRatio(namedColor(NamedColor::secondaryText, scheme), p.color(bg)),
                      4.5);
        }
        // This text is measured against its own fill, not against Window or Base, because that is
        // what it is painted on in renderSamplePanel.
        EXPECT_GE(contrastRatio(namedColor(NamedColor::buttonFillText, scheme),
                                namedColor(NamedColor::buttonFill, scheme)),
                  4.5);
        // Disabled text is told apart from enabled text.
        EXPECT_NE(p.color(QPalette::Disabled, QPalette::Text),
                  p.color(QPalette::Active, QPalette::Text));
    }
}

TEST(Appearance, ApplySetsFusionAndThePalette) {
    auto& app = *qApp;
    applyColorScheme(app, ColorScheme::dark);
    // Lower-casing keeps the check independent of how the style spells its name.
    EXPECT_EQ(app.style()->name().toLower(), QStringLiteral("fusion"));
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              paletteFor(ColorScheme::dark).color(QPalette::Window));
    EXPECT_EQ(appliedColorScheme(), ColorScheme::dark);
    // The overload without a scheme has to follow the applied one, so it must agree with the call
    // that names dark.
    EXPECT_EQ(namedColor(NamedColor::errorText),
              namedColor(NamedColor::errorText, ColorScheme::dark));
    applyColorScheme(app, ColorScheme::light);
}

// Texts of Qt's own dialog widgets follow the interface language.
TEST(FolderDialog, FollowsTheLanguage) {
    TempSettings settings;
    // No bus connection is registered under this name, so the localizer gets one that is not
    // connected and the test needs no running D-Bus.
    Localizer localizer(settings.settings(), QDBusConnection(QStringLiteral("none")));
    // Each call builds a new dialog, so the text belongs to the language set just before and does
    // not depend on an open dialog translating itself again.
    const auto cancelText = [&] {
        auto dialog = makeFolderDialog(nullptr, QStringLiteral("message"), localizer.strings());
        // Only Qt's own dialog is built from child widgets. With a native one there might be no
        // button box to find, and the empty string returned would fail both comparisons.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        auto* box = dialog->findChild<QDialogButtonBox*>();
        return box ? box->button(QDialogButtonBox::Cancel)->text() : QString();
    };
    localizer.setLanguage(AppLanguage::tr);
    QString turkish = cancelText();
    localizer.setLanguage(AppLanguage::en);
    QString english = cancelText();
    // Button texts can carry a mnemonic mark, so "&Cancel" is compared as "Cancel". remove() edits
    // the string in place, which is why neither string is const.
    EXPECT_EQ(english.remove(QLatin1Char('&')), QStringLiteral("Cancel"));
    EXPECT_EQ(turkish.remove(QLatin1Char('&')), QStringLiteral("İptal"));
}

TEST(FolderDialog, AsksForOneFolder) {
    const Strings strings = Strings::forLanguage(AppLanguage::tr);
    auto dialog = makeFolderDialog(nullptr, strings.text(key::panelSource), strings);
    EXPECT_EQ(dialog->windowTitle(), strings.text(key::panelSource));
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), strings.text(key::panelPrompt));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    EXPECT_TRUE(dialog->testOption(QFileDialog::ShowDirsOnly));
    // With ReadOnly unset, the user can still create a new folder from inside the dialog.
    EXPECT_FALSE(dialog->testOption(QFileDialog::ReadOnly));
    EXPECT_EQ(dialog->directory().absolutePath(), QDir::homePath());
}

// A panel with every kind of text the screens draw, rendered to PNG for looking at.
QImage renderSamplePanel(ColorScheme scheme, const Strings& strings) {
    // The scheme must be applied before any widget is built: the style sheets below call
    // namedColor without a scheme and so take the colours of the applied one.
    applyColorScheme(*qApp, scheme);
    QWidget panel;
    panel.setAccessibleName(strings.text(key::setupTitle));
    // Adding a widget to this layout makes it a child of the panel, so the labels, field and
    // buttons created with new are deleted when the panel goes out of scope.
    auto* layout = new QVBoxLayout(&panel);
    auto* title = new QLabel(strings.text(key::setupTitle));
    QFont font = title->font();
    font.setBold(true);
    // Scales from the label's own font, so a 10 point default gives a 14 point title.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(new QLabel(strings.text(key::setupSource)));
    // The field is left empty because a placeholder is painted only while there is no text.
    auto* field = new QLineEdit;
    field->setPlaceholderText(strings.text(key::setupSourcePlaceholder));
    field->setAccessibleName(strings.text(key::setupSource));
    layout->addWidget(field);
    auto* secondary = new QLabel(strings.text(key::setupScanNote));
    // The colour is written into the style sheet as fixed text. A later change of scheme would not
    // alter it, so each picture needs a new panel.
    secondary->setStyleSheet(
        QStringLiteral("color: %1").arg(namedColor(NamedColor::secondaryText).name()));
    layout->addWidget(secondary);
    auto* error = new QLabel(QStringLiteral("\u26A0 ") + strings.text(key::issueDestInside));
    error->setStyleSheet(QStringLiteral("color: %1").arg(namedColor(NamedColor::errorText).name()));
    layout->addWidget(error);
    auto* scan = new QPushButton(strings.text(key::setupScan));
    scan->setStyleSheet(QStringLiteral("background: %1; color: %2; padding: 4px 16px")
                            .arg(namedColor(NamedColor::buttonFill).name(),
                                 namedColor(NamedColor::buttonFillText).name()));
    layout->addWidget(scan);
    auto* disabled = new QPushButton(strings.text(key::setupUseDefault));
    disabled->setEnabled(false);
    layout->addWidget(disabled);
    panel.resize(520, 260);
    // grab() lays out and paints the panel without showing it, and the returned image stays valid
    // after the panel is destroyed.
    return panel.grab().toImage();
}

TEST(SamplePanel, RendersInBothSchemesAndLanguages) {
    // Saving an image does not create folders, so the target has to exist before the loop.
    QDir().mkpath(QStringLiteral(PALLISTO_SAMPLE_DIR));
    std::map<std::string, QImage> images;
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        for (AppLanguage language : {AppLanguage::en, AppLanguage::tr}) {
            const std::string name =
                std::string(rawText(scheme)) + "-" + std::string(rawText(language));
            const QImage image = renderSamplePanel(scheme, Strings::forLanguage(language));
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(image.save(QStringLiteral(PALLISTO_SAMPLE_DIR "/panel-%1.png")
                                       .arg(QString::fromStdString(name))));
            // The keys join scheme and language, as in "light-en". The comparisons after the loop
            // must spell them the same way, since operator[] would insert a null image for an
            // unknown key.
            images[name] = image;
        }
    }
    applyColorScheme(*qApp, ColorScheme::light);
    // The background follows the scheme, the words the language.
    EXPECT_NE(images["light-en"].pixelColor(2, 2), images["dark-en"].pixelColor(2, 2));
    EXPECT_NE(images["light-en"], images["light-tr"]);
}

}  // namespace
}  // namespace pallisto::app
