// The single window: a splitter with the sidebar (stages, earlier runs, the settings button)
// and the detail column (the screen of the stage or earlier run, the status line under it),
// the File and Help menus, and the two confirmations (apply and undo).
#pragma once

#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <memory>
#include <optional>

#include "app/ui/screen_factory.h"

class QAction;
class QLabel;
class QSplitter;
class QToolButton;
class QVBoxLayout;

namespace pallisto::app {

class HelpActions;
class Localizer;
class SessionModel;
class SettingsView;
class SheetPresenter;
class SidebarView;
class Updates;

class MainWindow final : public QMainWindow {
    Q_OBJECT

  public:
    MainWindow(SessionModel& session, Localizer& localizer, Updates& updates,
               QWidget* parent = nullptr);
    ~MainWindow() override;

    static QSize contentMinimum() { return {960, 640}; }

    // The Help menu's actions, whose manual opener a test replaces.
    HelpActions& help() { return *help_; }
    // The screen the detail column shows.
    QWidget* screen() const { return screen_; }
    // The confirmations, each open exactly while its prepared value is present.
    SheetPresenter& undoSheet() { return *undoSheet_; }
    SheetPresenter& applySheet() { return *applySheet_; }

    // Quits once no scan or run task is left: raises their stop flags and keeps the window
    // until they have ended, or for `quitGrace` at most (a task blocked in the file system).
    // Quits; during an apply it asks first whether to stop after the current move.
    void requestQuit();
    // Quits without asking (SIGTERM, a session logging out): a run stops after its move.
    void quitAtOnce();
    static constexpr int quitGrace = 500;  // ms
    bool quitPending() const { return quitPending_; }
    // The question a quit during an apply asks, while it is open.
    QMessageBox* quitQuestion() const { return quitQuestion_; }

  signals:
    // The window's content is shown for the first time.
    void firstShown();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void retranslate();
    void showScreen(bool rebuild);
    // Moves the keyboard focus to the first control of the shown screen.
    void enterScreen();
    void refreshStatus();
    void updateCommandState();
    void workStateChanged();

    SessionModel& session_;
    Localizer& localizer_;
    Updates& updates_;
    ScreenFactory factory_;
    QSplitter* splitter_;
    SidebarView* sidebar_;
    QToolButton* settingsButton_;
    SettingsView* settings_;
    QVBoxLayout* detail_;
    QPointer<QWidget> screen_;
    std::optional<ScreenKey> shownKey_;
    QLabel* status_;
    QMenu* fileMenu_;
    QMenu* helpMenu_;
    QAction* settingsAction_;
    QAction* quitAction_;
    QAction* aboutAction_;
    QAction* updateAction_;
    HelpActions* help_;
    std::unique_ptr<SheetPresenter> undoSheet_;
    std::unique_ptr<SheetPresenter> applySheet_;
    bool shown_ = false;
    bool quitPending_ = false;
    bool quitConfirmed_ = false;
    QPointer<QMessageBox> quitQuestion_;
};

// The application's icon: the desktop theme's, else the one built in.
QIcon applicationIcon();

}  // namespace pallisto::app
