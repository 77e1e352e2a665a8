/*
 * Builds the main window and keeps it in step with the session. Changes in the session replace the
 * screen in the detail column and refresh the status line, the run's prepared values open and
 * close the two confirmation sheets, and changes of language or colour scheme rebuild the screen.
 * Quitting always goes through closeEvent(), which may refuse the close at first, to ask a
 * question or to let work stop, and is entered again through close() once the answer or the end of
 * the work arrives. The flags quitPending_ and quitConfirmed_ carry that progress from one attempt
 * to the next.
 */
#include "app/ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/model/app_id.h"
#include "app/model/localizer.h"
#include "app/model/review_types.h"
#include "app/model/session_model.h"
#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/model/updates.h"
#include "app/ui/confirm_sheet.h"
#include "app/ui/help_dialogs.h"
#include "app/ui/icons.h"
#include "app/ui/settings_view.h"
#include "app/ui/sheet_presenter.h"
#include "app/ui/sidebar.h"
#include "app/ui/style.h"

namespace pallisto::app {

QIcon applicationIcon() {
    // The installed theme's icon; the build tree's resource copy where none is installed.
    const QString id = QString::fromLatin1(appId);
    return QIcon::fromTheme(id, QIcon(QStringLiteral(":/icons/") + id + QStringLiteral(".svg")));
}

// Session, localizer and updates are kept as references and must outlive the window. Menus and
// actions are created without texts; retranslate() near the end fills them in and builds the first
// screen, so it has to run after every widget and action it touches exists.
MainWindow::MainWindow(SessionModel& session, Localizer& localizer, Updates& updates,
                       QWidget* parent)
    : QMainWindow(parent),
      session_(session),
      localizer_(localizer),
      updates_(updates),
      factory_(session, localizer) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Pallisto"));
    setWindowIcon(applicationIcon());

    splitter_ = new QSplitter(Qt::Horizontal, this);
    splitter_->setObjectName(QStringLiteral("content"));
    splitter_->setMinimumSize(contentMinimum());
    // Dragging the handle stops at a column's minimum width and cannot fold the sidebar away.
    splitter_->setChildrenCollapsible(false);
    setCentralWidget(splitter_);

    auto* sidebarColumn = new QWidget(splitter_);
    sidebarColumn->setMinimumWidth(160);
    sidebarColumn->setMaximumWidth(220);
    auto* sidebarLayout = new QVBoxLayout(sidebarColumn);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    sidebarLayout->setSpacing(0);
    sidebar_ = new SidebarView(session_, localizer_, sidebarColumn);
    sidebarLayout->addWidget(sidebar_, 1);
    connect(sidebar_, &SidebarView::enterScreen, this, &MainWindow::enterScreen);
    auto* settingsBar = new QWidget(sidebarColumn);
    auto* settingsLayout = new QHBoxLayout(settingsBar);
    settingsLayout->setContentsMargins(12, 8, 12, 8);
    settingsButton_ = new QToolButton(settingsBar);
    settingsButton_->setObjectName(QStringLiteral("settingsButton"));
    settingsButton_->setAutoRaise(true);
    settingsButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    settingsButton_->setIcon(icon(Symbol::gearshape));
    settingsLayout->addWidget(settingsButton_);
    settingsLayout->addStretch(1);
    sidebarLayout->addWidget(settingsBar);
    settings_ = new SettingsView(localizer_, this);

    auto* detailColumn = new QWidget(splitter_);
    auto* detailLayout = new QVBoxLayout(detailColumn);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(0);
    // The screen gets a layout of its own inside the column, so a replaced screen always lands
    // above the divider and the status line.
    detail_ = new QVBoxLayout;
    detailLayout->addLayout(detail_, 1);
    auto* divider = new QFrame(detailColumn);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    detailLayout->addWidget(divider);
    status_ = new QLabel(detailColumn);
    status_->setObjectName(QStringLiteral("status"));
    status_->setContentsMargins(12, 6, 12, 6);
    // Markup characters in the status text are shown as they are, not interpreted.
    status_->setTextFormat(Qt::PlainText);
    detailLayout->addWidget(status_);

    // The order of these two calls fixes the indexes used below: 0 is the sidebar, 1 the detail
    // column, which takes all the extra width.
    splitter_->addWidget(sidebarColumn);
    splitter_->addWidget(detailColumn);
    splitter_->setStretchFactor(0, 0);
    splitter_->setStretchFactor(1, 1);
    // At the minimum width of 960 this gives 180 to the sidebar, within its limits of 160 and 220,
    // and 780 to the detail column.
    splitter_->setSizes({180, contentMinimum().width() - 180});

    settingsAction_ = new QAction(this);
    settingsAction_->setObjectName(QStringLiteral("settingsAction"));
    settingsAction_->setShortcut(settingsShortcut());
    // Works from the application's other windows too, not just while this one is active.
    settingsAction_->setShortcutContext(Qt::ApplicationShortcut);
    connect(settingsAction_, &QAction::triggered, this,
            [this] { settings_->toggleBeside(settingsButton_->parentWidget()); });
    // The button goes through the action, so menu, shortcut and button share one path.
    connect(settingsButton_, &QToolButton::clicked, settingsAction_, &QAction::trigger);
    quitAction_ = new QAction(this);
    quitAction_->setObjectName(QStringLiteral("quitAction"));
    quitAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction_->setMenuRole(QAction::QuitRole);
    connect(quitAction_, &QAction::triggered, this, &MainWindow::requestQuit);
    aboutAction_ = new QAction(this);
    aboutAction_->setObjectName(QStringLiteral("aboutAction"));
    aboutAction_->setMenuRole(QAction::AboutRole);
    connect(aboutAction_, &QAction::triggered, this, [this] {
        const Strings& s = localizer_.strings();
        QMessageBox::about(this, s.text(key::menuAbout),
                           s.text(key::aboutText, {QString::fromLatin1(appVersion)}));
    });
    updateAction_ = new QAction(this);
    updateAction_->setObjectName(QStringLiteral("updateAction"));
    connect(updateAction_, &QAction::triggered, this, [this] { updates_.check(); });

    fileMenu_ = menuBar()->addMenu(QString());
    fileMenu_->setObjectName(QStringLiteral("fileMenu"));
    fileMenu_->addAction(settingsAction_);
    fileMenu_->addSeparator();
    fileMenu_->addAction(quitAction_);
    helpMenu_ = menuBar()->addMenu(QString());
    helpMenu_->setObjectName(QStringLiteral("helpMenu"));
    help_ = new HelpActions(*this, session_, localizer_);
    helpMenu_->addAction(&help_->manual());
    helpMenu_->addAction(&help_->shortcuts());
    helpMenu_->addSeparator();
    helpMenu_->addAction(aboutAction_);
    helpMenu_->addAction(updateAction_);
    // The actions belong to the window as well as to the menu, so their shortcuts do not hang on
    // the menu alone.
    addAction(settingsAction_);
    addAction(quitAction_);

    // The presenter gets three functions: whether the sheet should be open, what to do when it is
    // dismissed, and how to build it. Dismissing an undo also releases the access to the earlier
    // run, which the apply sheet below has no counterpart for.
    undoSheet_ = std::make_unique<SheetPresenter>(
        *this, SheetPresenter::Binding{
                   [this] { return session_.run().preparedUndo() != nullptr; },
                   [this] {
                       session_.run().dismissPreparedUndo();
                       session_.run().releaseEarlierAccess();
                   },
                   [this](QWidget* owner) { return new UndoSheet(session_, localizer_, owner); }});
    applySheet_ = std::make_unique<SheetPresenter>(
        *this, SheetPresenter::Binding{
                   [this] { return session_.run().preparedApply() != nullptr; },
                   [this] { session_.run().dismissPreparedApply(); },
                   [this](QWidget* owner) { return makeApplySheet(session_, localizer_, owner); }});

    // Rebuilding is not forced here, so a change that leaves the screen key alone keeps the
    // current screen with its focus and scroll position and only updates the status.
    connect(&session_, &SessionModel::changed, this, [this] {
        showScreen(false);
        refreshStatus();
    });
    connect(&session_.run(), &RunFlow::changed, this, [this] { refreshStatus(); });
    // The sheet is the receiver, so the connection ends with it.
    connect(&session_.run(), &RunFlow::preparedUndoChanged, undoSheet_.get(),
            &SheetPresenter::sync);
    connect(&session_.run(), &RunFlow::preparedApplyChanged, applySheet_.get(),
            &SheetPresenter::sync);
    // Each of these three can be the last work to end, and a waiting quit must hear of it.
    connect(&session_.setup(), &SetupFlow::scanningChanged, this, &MainWindow::workStateChanged);
    connect(&session_.run(), &RunFlow::busyChanged, this, &MainWindow::workStateChanged);
    connect(&session_.review(), &ReviewFlow::checkingChanged, this, &MainWindow::workStateChanged);
    connect(&localizer_, &Localizer::stringsChanged, this, &MainWindow::retranslate);
    // The key is the same after a change of scheme, so the rebuild has to be forced.
    connect(&localizer_, &Localizer::colorSchemeChanged, this, [this] { showScreen(true); });

    retranslate();
    updateCommandState();
    // Opens at 1200 by 760, above the content minimum of 960 by 640.
    resize(contentMinimum() + QSize(240, 120));
}

// Defined here because the header only declares SheetPresenter, and destroying the unique_ptr
// members needs the full type.
MainWindow::~MainWindow() = default;

void MainWindow::retranslate() {
    const Strings& s = localizer_.strings();
    settingsAction_->setText(s.text(key::settingsTitle));
    settingsButton_->setText(s.text(key::settingsTitle));
    settingsButton_->setToolTip(plainToolTip(s.text(key::settingsTitle)));
    settingsButton_->setAccessibleName(s.text(key::settingsTitle));
    quitAction_->setText(s.text(key::menuQuit));
    aboutAction_->setText(s.text(key::menuAbout));
    updateAction_->setText(s.text(key::updateCheck));
    fileMenu_->setTitle(s.text(key::menuFile));
    helpMenu_->setTitle(s.text(key::menuHelp));
    sidebar_->setAccessibleName(s.text(key::stageSection));
    // The session's key does not change with the language, so without forcing it the screen would
    // keep its old texts.
    showScreen(true);
    refreshStatus();
}

// Replaces the shown screen by one built for the session's current key. Unless `rebuild` is set,
// it does nothing when that key is already shown.
void MainWindow::showScreen(bool rebuild) {
    const ScreenKey key = ScreenFactory::keyOf(session_);
    if (!rebuild && shownKey_ == key && screen_) return;
    // Both focus questions are asked before the old screen is hidden, since hiding it moves the
    // focus elsewhere.
    const bool hadFocus = screen_ && screen_->isAncestorOf(QApplication::focusWidget());
    // Stepping through the stages with the arrows keeps the keyboard in the sidebar.
    const bool sidebarFocus = sidebar_->hasFocus();
    if (screen_) {
        detail_->removeWidget(screen_);
        screen_->hide();
        // Deleted later, because the change that led here may come from a control of this very
        // screen whose handler is still running.
        screen_->deleteLater();
    }
    std::unique_ptr<QWidget> built = factory_.build(key);
    // The layout's parent widget takes over ownership in addWidget(); screen_ is only a guarded
    // pointer.
    screen_ = built.release();
    detail_->addWidget(screen_);
    // Shown now rather than on the next pass of the event loop, so no frame goes out empty.
    screen_->show();
    shownKey_ = key;
    if (sidebarFocus) {
        sidebar_->setFocus(Qt::OtherFocusReason);
    } else if (hadFocus) {
        screen_->setFocus();
    }
}

void MainWindow::enterScreen() {
    // The screen's first control in the Tab order.
    for (QWidget* next = screen_ ? screen_->nextInFocusChain() : nullptr; next && next != screen_;
         next = next->nextInFocusChain()) {
        // The focus chain is a ring through the whole window, so widgets outside the screen are
        // skipped and the walk ends when it is back at the screen. The bit test accepts
        // StrongFocus, which includes TabFocus, but not ClickFocus. If nothing qualifies, the
        // focus stays where it was.
        if (screen_->isAncestorOf(next) && next->isVisible() && next->isEnabled() &&
            (next->focusPolicy() & Qt::TabFocus)) {
            next->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

void MainWindow::refreshStatus() {
    status_->setText(statusLineText(localizer_.strings(), session_.statusLine()));
    status_->setAccessibleName(status_->text());
    style::makeSecondary(*status_, true);
}

void MainWindow::updateCommandState() {
    // Checking for updates is offered only while neither a scan nor a run task is going on.
    updateAction_->setEnabled(!session_.setup().scanning() && session_.run().busy() == Busy::none);
}

void MainWindow::workStateChanged() {
    updateCommandState();
    // Completes a quit that closeEvent() put off. With quitPending_ set and no work left, the new
    // close event passes both of its checks.
    if (quitPending_ && !session_.isWorking()) close();
}

void MainWindow::requestQuit() {
    // Hidden first, so the settings are gone even when the close is then refused.
    settings_->hide();
    close();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The window can be shown again after being hidden or minimised; the minimum size and
    // firstShown() belong to the first time only.
    if (shown_) return;
    shown_ = true;
    // The content minimum plus the menu bar: the window shrinks to exactly the content floor.
    setMinimumSize(minimumSizeHint());
    emit firstShown();
}

void MainWindow::quitAtOnce() {
    // Set before closing, so closeEvent() does not ask again. Closing an open question is harmless
    // to this, as its handler reacts to the stop button alone.
    quitConfirmed_ = true;
    if (quitQuestion_) quitQuestion_->close();
    requestQuit();
}

// Ends in one of three ways: an unconfirmed quit during an apply is refused and asked about, any
// other running work is told to stop and the close is put off, and with no work left the window
// closes. Stopping an apply thus takes three passes: the first asks, the second, after the stop
// button, requests the stop, and the third comes from workStateChanged().
void MainWindow::closeEvent(QCloseEvent* event) {
    if (session_.run().busy() == Busy::applying && !quitConfirmed_ && !quitPending_) {
        // Moves are made one by one and each can be undone, but a stop is the user's call.
        event->ignore();
        // A second attempt while the question is open adds no second box.
        if (quitQuestion_) return;
        const Strings& s = localizer_.strings();
        auto* box = new QMessageBox(QMessageBox::Question, s.text(key::menuQuit),
                                    s.text(key::quitAsk), QMessageBox::NoButton, this);
        box->setObjectName(QStringLiteral("quitQuestion"));
        box->setTextFormat(Qt::PlainText);
        box->setWindowModality(Qt::WindowModal);
        // Closing the box deletes it, which clears the guarded pointer quitQuestion_, so a later
        // attempt can ask anew.
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* stop = box->addButton(s.text(key::quitStop), QMessageBox::DestructiveRole);
        stop->setObjectName(QStringLiteral("quitStop"));
        QPushButton* keep = box->addButton(s.text(key::quitKeepRunning), QMessageBox::RejectRole);
        keep->setObjectName(QStringLiteral("quitKeepRunning"));
        // Both Enter and Escape keep the run going; stopping takes a deliberate choice.
        box->setDefaultButton(keep);
        box->setEscapeButton(keep);
        connect(box, &QMessageBox::buttonClicked, this, [this, stop](QAbstractButton* clicked) {
            if (clicked != stop) return;
            quitConfirmed_ = true;
            // Queued, so the box finishes handling its click before the window tries to close.
            QMetaObject::invokeMethod(this, &MainWindow::requestQuit, Qt::QueuedConnection);
        });
        quitQuestion_ = box;
        // open() returns at once, unlike exec(), so the apply goes on and its signals are handled
        // as usual while the question waits.
        box->open();
        return;
    }
    if (session_.isWorking()) {
        // Quitting now would leave the task moving files in a windowless process: stop it at
        // its next item and close when it has ended.
        quitPending_ = true;
        session_.stopForQuit();
        event->ignore();
        // A task blocked in the file system (a share whose server stopped answering) never
        // reaches its next item: after a moment the window closes anyway and the application
        // leaves its event loop, and main ends the process. That is safe: inventory writes
        // nothing in place, and apply and undo pick up after a crash at any point.
        QTimer::singleShot(quitGrace, this, [this] {
            // If the work ended within the 500 ms, workStateChanged() has already closed the
            // window and nothing is left to do.
            if (!quitPending_ || !session_.isWorking()) return;
            hide();
            QCoreApplication::quit();
        });
        return;
    }
    settings_->hide();
    QMainWindow::closeEvent(event);
}

}  // namespace pallisto::app
