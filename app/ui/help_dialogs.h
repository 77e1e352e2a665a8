// The Help menu's own entries: Keyboard Shortcuts (Ctrl+?), listing every shortcut of the
// window's actions and of its screens, and Help (F1), which opens the manual page through the
// desktop's man: handler (Yelp, KHelpCenter) where one is installed, else a short page of our
// own about the screen shown.
#pragma once

#include <QDialog>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <string_view>
#include <vector>

class QAction;
class QMainWindow;
class QTreeWidget;

namespace pallisto::app {

class Localizer;
class SessionModel;
class Strings;

// A shortcut of a screen that is not built while another one is shown.
struct ScreenShortcut {
    std::string_view group;  // the screen's title key
    std::string_view text;   // what the keys do
    QKeySequence keys;
};
// The shortcuts the setup and review screens define, in the order they are listed.
const std::vector<ScreenShortcut>& screenShortcuts();

// One row of the shortcuts window.
struct ShortcutRow {
    QString group;
    QString text;
    QString keys;  // in the platform's and the interface language's spelling
};
// The rows: the window's actions with a shortcut first (under "Everywhere"), then the screens'
// table; a screen action already listed by the table is not listed again.
std::vector<ShortcutRow> shortcutRows(const QMainWindow& window, const Strings& strings);

class ShortcutsDialog final : public QDialog {
    Q_OBJECT

  public:
    ShortcutsDialog(const QMainWindow& window, const Strings& strings, QWidget* parent);

  private:
    QTreeWidget* tree_;
};

// The short help page of the screen shown, with the way to the full manual.
class HelpPage final : public QDialog {
    Q_OBJECT

  public:
    HelpPage(const SessionModel& session, const Strings& strings, QWidget* parent);

  signals:
    void shortcutsWanted();
};

// The two actions, kept in the interface language; `window` owns them.
class HelpActions final : public QObject {
    Q_OBJECT

  public:
    HelpActions(QMainWindow& window, SessionModel& session, Localizer& localizer);

    QAction& shortcuts() { return *shortcuts_; }
    QAction& manual() { return *manual_; }
    // Replaces the test for a man: handler and the opening of the manual (tests); the opener
    // answers false when it could not open it.
    void setManualOpener(std::function<bool()> opener) { opener_ = std::move(opener); }

    void showShortcuts();
    void showHelp();

  private:
    void retranslate();

    QMainWindow& window_;
    SessionModel& session_;
    Localizer& localizer_;
    QAction* shortcuts_;
    QAction* manual_;
    std::function<bool()> opener_;
};

// Opens man:pallisto when the desktop has a handler for man: URLs; false when it has none.
bool openManualPage();

}  // namespace pallisto::app
