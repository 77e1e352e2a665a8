// The setup screen as a user meets it: what each choice of folders shows and allows, the
// banners of a run left in the work folder, drops, the scan and its cancel, and the inputs
// frozen while it runs.
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "app/model/string_keys.h"
#include "app/model/texts.h"
#include "app/ui/folder_row.h"
#include "app/ui/setup_view.h"
#include "core/sys.h"
#include "core/work_folder.h"
#include "tests/app/ui/find.h"
#include "tests/app/ui/ui_fixture.h"

namespace pallisto::app {
namespace {

using testing::child;
using testing::shownText;
using testing::TaskGate;
using testing::TempSettings;
using testing::UiTest;
using testing::waitIdle;

class SetupViewTest : public UiTest {
  protected:
    // The view goes on using the session it is given, so the session must outlive it. The tests
    // declare the session first, and destruction in reverse order then drops the view before it.
    std::unique_ptr<SetupView> viewOf(SessionModel& session) {
        auto view = std::make_unique<SetupView>(session, localizer_);
        view->resize(900, 700);
        // Most checks here use isVisible(), which is true only when every parent is shown too; the
        // mouse clicks also need a view laid out at a real size.
        view->show();
        return view;
    }
};

// Each row builds its state from nothing and compares the whole screen with it: the readiness
// line, the messages at the folders, the fields shown and the scan button. The folders on disk are
// shared, since no row starts a scan.
TEST_F(SetupViewTest, FolderChoicesDecideWhatShowsAndWhetherScanning) {
    const std::string source = makeSource();
    const std::string sibling = dirs_ / "sorted";
    pallisto::testing::makeDirs(sibling);
    const std::string inside = source + "/sub";
    pallisto::testing::makeDirs(inside);
    const std::string workInside = source + "/work";
    pallisto::testing::makeDirs(workInside);
    pallisto::testing::makeDirs(sibling + "/work");

    struct Case {
        const char* name;
        bool withSource;
        bool root;
        // No value leaves the destination unchosen.
        std::optional<std::string> destination;
        // No value stands for the fixture's own work folder, which lies in neither the source nor
        // the sibling.
        std::optional<std::string> workFolder;
        // A text key and not the text itself, like the two messages after it; it is looked up when
        // compared.
        std::string_view readiness;
        std::string_view destinationMessage;  // empty: none
        std::string_view workMessage;
        bool scan;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing chosen", false, true, {}, {}, key::setupChooseFolders, {}, {}, false},
        {"in place", true, true, {}, {}, key::setupDiskInPlace, {}, {}, true},
        {"no destination", true, false, {}, {}, key::setupChooseFolders, {}, {}, false},
        {"into a sibling", true, false, sibling, {}, key::setupDiskSame, {}, {}, true},
        {"destination inside", true, false, inside, {}, key::setupFixAbove,
         key::issueDestInside, {}, false},
        {"inside ignored in place", true, true, inside, {}, key::setupDiskInPlace, {}, {}, true},
        {"work folder inside", true, true, {}, workInside, key::setupFixAbove, {},
         key::issueWorkInside, false},
        {"work folder inside the destination", true, false, sibling, sibling + "/work",
         key::setupFixAbove, {}, key::issueWorkInsideDest, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // New settings for each row, so that no folder or mode from the row before is remembered.
        TempSettings settings;
        SessionModel session(settings.settings());
        // The folders go in by the same call a drop uses, which needs no file dialog. The view is
        // made last and so has to show a state it did not see arise.
        session.acceptDroppedFolder(c.workFolder.value_or(work()), FolderRole::work);
        if (c.withSource) session.acceptDroppedFolder(source, FolderRole::source);
        if (c.destination) session.acceptDroppedFolder(*c.destination, FolderRole::destination);
        session.setRootMode(c.root);
        session.refreshWorkFolder();
        auto view = viewOf(session);

        // The same folder can be wrong or harmless depending on the mode: source/sub as
        // destination blocks the scan when sorting into another folder, but in place the
        // destination is not used and the scan is allowed.
        EXPECT_EQ(shownText(*view, "readiness"), text(c.readiness));
        EXPECT_EQ(child<QPushButton>(*view, "scan").isEnabled(), c.scan);
        EXPECT_EQ(child<FolderRow>(*view, "sourceRow").pathText(),
                  c.withSource ? QString::fromStdString(source) : "");
        // The destination row and the exclude field take turns: the one belongs to sorting into
        // another folder, the other to tidying in place.
        EXPECT_EQ(child<FolderRow>(*view, "destinationRow").isVisible(), !c.root);
        EXPECT_EQ(child<QLineEdit>(*view, "exclude").isVisible(), c.root);
        EXPECT_EQ(child<QRadioButton>(*view, "inPlace").isChecked(), c.root);
        EXPECT_EQ(shownText(child<FolderRow>(*view, "destinationRow"), "folderMessage"),
                  c.destinationMessage.empty() ? QString() : text(c.destinationMessage));
        EXPECT_EQ(shownText(*view, "workIssue"),
                  c.workMessage.empty() ? QString() : text(c.workMessage));
        // The name read out joins the label and the path. With no source chosen the path is empty,
        // and the name ends after the colon and blank.
        EXPECT_EQ(child<FolderRow>(*view, "sourceRow").accessibleName(),
                  text(key::setupSource) + ": " + child<FolderRow>(*view, "sourceRow").pathText());
    }
}

TEST_F(SetupViewTest, TheModePickerSwitchesRootModeAndRefreshes) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    auto view = viewOf(*session);
    ASSERT_TRUE(session->rootMode());
    // A real click on the radio button, so the way from the widget to the session is tested along
    // with the mode.
    QTest::mouseClick(&child<QRadioButton>(*view, "another"), Qt::LeftButton);
    EXPECT_FALSE(session->rootMode());
    EXPECT_TRUE(child<FolderRow>(*view, "destinationRow").isVisible());
    // No destination was ever chosen, so the change of mode alone makes the setup incomplete.
    // Changing back must allow the scan again without anything being chosen anew.
    EXPECT_EQ(shownText(*view, "readiness"), text(key::setupChooseFolders));
    QTest::mouseClick(&child<QRadioButton>(*view, "inPlace"), Qt::LeftButton);
    EXPECT_TRUE(session->rootMode());
    EXPECT_TRUE(child<QPushButton>(*view, "scan").isEnabled());
}

TEST_F(SetupViewTest, AMissingSourceAndAnOpenLogBlockTheScan) {
    const std::string source = makeSource();
    {
        auto session = makeSession(source);
        ASSERT_TRUE(scanAndApply(*session));
        auto view = viewOf(*session);
        session->setStage(Stage::setup);
        EXPECT_TRUE(session->logPresent());
        // The readiness line speaks only of the folders and finds them in order; it is the open
        // log alone that keeps the button disabled.
        EXPECT_EQ(shownText(*view, "readiness"), text(key::setupDiskInPlace));
        EXPECT_FALSE(child<QPushButton>(*view, "scan").isEnabled()) << "a move log is open";
    }
    const std::string gone = dirs_ / "gone";
    pallisto::testing::makeDirs(gone);
    // Separate settings, so this session does not know the work folder with the open log, and only
    // the missing source can block the scan.
    TempSettings settings;
    SessionModel session(settings.settings());
    // The folder must still exist when it is dropped, since a drop is taken only for a folder. It
    // is removed straight afterwards.
    session.acceptDroppedFolder(gone, FolderRole::source);
    ::rmdir(gone.c_str());
    // The folder vanished without the session being told; the refresh makes it look at the disk
    // again.
    session.refreshWorkFolder();
    auto view = viewOf(session);
    EXPECT_EQ(shownText(child<FolderRow>(*view, "sourceRow"), "folderMessage"),
              text(key::issueSourceNotAFolder));
    EXPECT_FALSE(child<QPushButton>(*view, "scan").isEnabled());
}

// Three sessions share the fixture's settings and its work folder: one stops part-way, one finds
// its run as after a restart, and one has another source. They meet the same log and must show
// different banners for it.
TEST_F(SetupViewTest, BannersOfRunsInTheWorkFolder) {
    const std::string source = makeManySource("ten", 10);
    {
        // Stopped part-way: "stopped" with the logged and planned counts.
        auto session = makeSession(source);
        ASSERT_TRUE(applyStoppedAfter(*session, 3));
        // A new session over the same settings, as after a restart: what it knows of the run comes
        // from the settings and the work folder.
        SessionModel next(temp_.settings());
        auto view = viewOf(next);
        ASSERT_EQ(next.restore().kind, SessionState::Case::applied);
        const std::int64_t logged = next.restore().logged;
        // The stop may take effect a little after the third move, so only a range is certain. It
        // must stay below 10, or the run would count as done.
        EXPECT_GE(logged, 3);
        EXPECT_LT(logged, 10);
        EXPECT_EQ(shownText(*view, "banner"),
                  text(key::restoreStopped, {logged, std::int64_t{10}}));
        EXPECT_EQ(child<QPushButton>(*view, "bannerAction").text(), text(key::restoreResumeOrUndo));

        // Another source with this work folder: the log belongs to an unrelated run.
        const std::string other = makeSource("other");
        SessionModel stranger(temp_.settings());
        stranger.acceptDroppedFolder(other, FolderRole::source);
        auto strangerView = viewOf(stranger);
        ASSERT_EQ(stranger.restore().kind, SessionState::Case::unrelated);
        EXPECT_EQ(shownText(*strangerView, "banner"),
                  text(key::restoreUnrelatedLog,
                       {textOf(localizer_.strings(), stranger.restore().reason)}));
        EXPECT_EQ(child<QPushButton>(*strangerView, "bannerAction").text(), text(key::undoButton));
        // A log that does not fit the chosen source cannot be resumed here, so its banner offers
        // the undo, which is found on the verify stage.
        QTest::mouseClick(&child<QPushButton>(*strangerView, "bannerAction"), Qt::LeftButton);
        EXPECT_EQ(stranger.stage(), Stage::verify);

        // Resuming from the banner opens the apply stage; finishing the apply: "done".
        QTest::mouseClick(&child<QPushButton>(*view, "bannerAction"), Qt::LeftButton);
        EXPECT_EQ(next.stage(), Stage::apply);
        // This prepares what is left of the plan. After 4 logged moves it would cover the other 6,
        // and the banner below then counts all 10.
        ASSERT_TRUE(prepare(next));
        ASSERT_TRUE(confirm(next));
        next.setStage(Stage::setup);
        EXPECT_EQ(shownText(*view, "banner"), text(key::restoreDone, {std::int64_t{10}}));
        EXPECT_EQ(child<QPushButton>(*view, "bannerAction").text(), text(key::restoreVerifyOrUndo));

        // Without the log there is nothing to banner for the other source.
        ::unlink(workFile(Workflow::logName).c_str());
        // The log was deleted behind the session's back, and the banner follows only when the work
        // folder is read again.
        stranger.refreshWorkFolder();
        EXPECT_EQ(shownText(*strangerView, "banner"), QString());
    }
}

// A drag that enters the row and drops there, as the window system delivers it; whether the
// drop was accepted, and whether the row was highlighted while the drag hovered.
struct DropResult {
    // Read between the two events, because the highlight has ended by the time the drop is over.
    bool targeted = false;
    bool accepted = false;
};
// sendEvent delivers at once, so the row's answer can be read on the next line with no waiting.
// Both events only point to the mime data, which therefore has to live until the drop is done.
DropResult dropOnto(FolderRow& row, const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    const QPoint at(row.width() / 2, row.height() / 2);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&row, &enter);
    DropResult result{row.targeted(), false};
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The drop is sent even if the row refused the drag, which a window system would not normally
    // do. A row that refuses must not take the folder in this case either.
    QCoreApplication::sendEvent(&row, &drop);
    // Both events count: a row that took the drop but had refused the drag would never be offered
    // the drop in real use.
    result.accepted = drop.isAccepted() && enter.isAccepted();
    EXPECT_FALSE(row.targeted()) << "the highlight ends with the drop";
    return result;
}

TEST_F(SetupViewTest, OnlyALocalFolderDropIsTaken) {
    const std::string first = makeSource("first");
    const std::string second = makeSource("second");
    const std::string link = dirs_ / "link";
    ASSERT_EQ(::symlink(second.c_str(), link.c_str()), 0);
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(first + "/notes.txt"));

    struct Case {
        const char* name;
        QList<QUrl> urls;
        // No value means that the drop is refused and the session is left without a source.
        std::optional<std::string> taken;
    };
    // The first address alone decides: of two folders the first is taken, and a file in front has
    // the drop refused although a folder follows. A link to a folder counts as a folder.
    const Case cases[] = {
        {"a folder", {QUrl::fromLocalFile(QString::fromStdString(first))}, first},
        {"two folders",
         {QUrl::fromLocalFile(QString::fromStdString(second)),
          QUrl::fromLocalFile(QString::fromStdString(first))},
         second},
        {"a file", {file}, std::nullopt},
        {"a file first", {file, QUrl::fromLocalFile(QString::fromStdString(first))}, std::nullopt},
        {"a link to a folder", {QUrl::fromLocalFile(QString::fromStdString(link))}, link},
        {"not local", {QUrl(QStringLiteral("https://example.org/folder/"))}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempSettings settings;
        SessionModel session(settings.settings());
        auto view = viewOf(session);
        const DropResult result = dropOnto(child<FolderRow>(*view, "sourceRow"), c.urls);
        EXPECT_EQ(result.accepted, c.taken.has_value());
        EXPECT_EQ(result.targeted, c.taken.has_value());
        EXPECT_EQ(session.source().has_value(), c.taken.has_value());
        if (c.taken && session.source()) {
            // Compared after resolving links, so it does not matter whether the session keeps the
            // link as dropped or the folder it leads to.
            EXPECT_EQ(std::filesystem::canonical(*session.source()),
                      std::filesystem::canonical(*c.taken));
        }
        // A refused drop is simply not taken; it leaves no error behind.
        EXPECT_FALSE(session.pickError());
    }
}

TEST_F(SetupViewTest, ScanningFreezesTheInputsAndCancelReturnsQuietly) {
    const std::string source = makeSource();
    const std::string other = makeSource("other");
    auto session = makeSession(source);
    auto view = viewOf(*session);
    {
        // Holds the scan at a known point, so the frozen screen can be checked at leisure. No call
        // opens this gate: leaving the block lets the task go on, which the waitIdle after it
        // relies on.
        TaskGate gate(TaskPoint::scan);
        QTest::mouseClick(&child<QPushButton>(*view, "scan"), Qt::LeftButton);
        ASSERT_TRUE(session->setup().scanning());
        EXPECT_TRUE(child<QProgressBar>(*view, "scanProgress").isVisible());
        // With minimum and maximum both 0, QProgressBar shows a moving busy indicator, as the
        // number of items is not known yet.
        EXPECT_EQ(child<QProgressBar>(*view, "scanProgress").maximum(), 0);
        EXPECT_FALSE(child<QPushButton>(*view, "scan").isVisible());
        EXPECT_EQ(shownText(*view, "scanStatus"), text(key::setupReading)) << "shown at once";
        EXPECT_TRUE(child<QPushButton>(*view, "cancelScan").isVisible());
        // Covers each kind of input on the screen: folder buttons, mode, filters and work folder.
        // One left enabled could change the setup under a scan that has already begun.
        for (QWidget* input : std::initializer_list<QWidget*>{
                 &child<FolderRow>(*view, "sourceRow").chooseButton(),
                 &child<QRadioButton>(*view, "inPlace"), &child<QRadioButton>(*view, "another"),
                 &child<QLineEdit>(*view, "exclude"), &child<QLineEdit>(*view, "olderThan"),
                 &child<QPushButton>(*view, "changeWork")}) {
            EXPECT_FALSE(input->isEnabled()) << input->metaObject()->className();
        }
        // A drop or a direct call changes nothing mid-scan.
        EXPECT_FALSE(dropOnto(child<FolderRow>(*view, "sourceRow"),
                              {QUrl::fromLocalFile(QString::fromStdString(other))})
                         .accepted);
        // These calls go past the disabled widgets, so the session itself has to refuse them while
        // a scan runs.
        session->acceptDroppedFolder(other, FolderRole::source);
        session->useDefaultWorkFolder();
        EXPECT_EQ(session->source(), source);
        EXPECT_EQ(session->workFolder(), work());

        // Clicked while the scan is still held, so the request is certain to be there before the
        // task can finish.
        QTest::mouseClick(&child<QPushButton>(*view, "cancelScan"), Qt::LeftButton);
    }
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_EQ(shownText(*view, "scanError"), QString()) << "a cancelled scan is no failure";
    EXPECT_EQ(session->stage(), Stage::setup);
    EXPECT_TRUE(child<QPushButton>(*view, "scan").isVisible());
    EXPECT_TRUE(child<FolderRow>(*view, "sourceRow").chooseButton().isEnabled());

    // Return scans from anywhere on the screen, here the exclude field.
    view->activateWindow();
    child<QLineEdit>(*view, "exclude").setFocus();
    QTest::keyClick(&child<QLineEdit>(*view, "exclude"), Qt::Key_Return);
    // Return must start the scan although the focus is in a text field and not on the button.
    EXPECT_TRUE(session->setup().scanning());
    ASSERT_TRUE(waitIdle(*session));
    // A completed scan moves on to the review by itself, whereas the cancelled one above stayed on
    // the setup.
    EXPECT_EQ(session->stage(), Stage::review);
    EXPECT_EQ(session->review().rows().size(), 3u);
}

TEST_F(SetupViewTest, AnOlderThanTextThatIsNoNumberIsPointedOut) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    auto view = viewOf(*session);
    // Blanks around the number and a sign are accepted, and a field of blanks counts as empty. A
    // lone "+" has no digits, and twenty nines go beyond a 64-bit integer, whose largest value has
    // nineteen digits; both are pointed out.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"30", false},
        {" +7 ", false},
        {"-3", false},
        {"30d", true},
        {"3.5", true},
        {"99999999999999999999", true},
        {"+", true},
        {" ", false},
    };
    for (const auto& [typed, notice] : cases) {
        SCOPED_TRACE(typed);
        child<QLineEdit>(*view, "olderThan").clear();
        // Typed key by key, so the field's own handling of input is tested; the clear before it
        // removes the text of the row before.
        QTest::keyClicks(&child<QLineEdit>(*view, "olderThan"), QString::fromUtf8(typed));
        // The text is kept just as typed, with its blanks and sign. It is judged but not
        // rewritten, so the field does not change under the user's hands.
        EXPECT_EQ(session->setup().olderThanText(), QString::fromUtf8(typed));
        EXPECT_EQ(shownText(*view, "olderThanNotice"),
                  notice ? text(key::setupOlderThanInvalid) : QString());
    }
    child<QLineEdit>(*view, "olderThan").clear();
    QTest::keyClicks(&child<QLineEdit>(*view, "olderThan"), "x");
    // The other mode does not show this field, and a notice about a hidden field would leave the
    // user with nothing to correct.
    QTest::mouseClick(&child<QRadioButton>(*view, "another"), Qt::LeftButton);
    EXPECT_EQ(shownText(*view, "olderThanNotice"), QString()) << "hidden with the field";
}

TEST_F(SetupViewTest, UseDefaultShowsOnlyForAChosenWorkFolder) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    auto view = viewOf(*session);
    EXPECT_EQ(shownText(*view, "workPath"), QString::fromStdString(work()));
    // The fixture's session has its own work folder chosen, so the way back to the default is
    // offered from the start.
    ASSERT_TRUE(child<QPushButton>(*view, "useDefault").isVisible());
    QTest::mouseClick(&child<QPushButton>(*view, "useDefault"), Qt::LeftButton);
    // The default is stored as no value and not as a path, which is how the screen knows to hide
    // the button.
    EXPECT_FALSE(session->workFolder());
    EXPECT_EQ(shownText(*view, "workPath"), text(key::setupWorkDefault));
    EXPECT_FALSE(child<QPushButton>(*view, "useDefault").isVisible());
}

// A project folder is named under the folder row and asked about once, in either language; a
// system folder is never scanned.
TEST_F(SetupViewTest, ARiskySourceIsNamedAndAskedOnce) {
    const std::string project = dirs_ / "project";
    pallisto::testing::makeDirs(project + "/.git");
    // A second sign of a project beside .git; the warning checked below still names .git alone.
    pallisto::testing::writeFile(project + "/Makefile", "all:");
    auto session = makeSession(project);
    auto view = viewOf(*session);

    struct Language {
        AppLanguage language;
        QString warning;
        QString button;
    };
    // Both wordings are spelled out, so the folder mark .git has to be set into each sentence at
    // the right place.
    const Language languages[] = {
        {AppLanguage::en,
         QStringLiteral("This looks like a project folder (it holds .git): tidying it takes the "
                        "project apart."),
         QStringLiteral("Tidy it anyway")},
        {AppLanguage::tr,
         QStringLiteral("Bu bir proje klasörüne benziyor (içinde .git var): düzenlemek projeyi "
                        "dağıtır."),
         QStringLiteral("Yine de düzenle")},
    };
    for (const Language& l : languages) {
        SCOPED_TRACE(l.button.toStdString());
        // The view stays the same and must redraw itself when the language changes.
        localizer_.setLanguage(l.language);
        EXPECT_EQ(shownText(*view, "risk"), l.warning);
        EXPECT_EQ(child<QPushButton>(*view, "acceptRisk").text(), l.button);
        EXPECT_TRUE(child<QPushButton>(*view, "acceptRisk").isVisible());
        // The scan waits for an answer: until the risk is accepted, the warning counts as
        // something to be fixed.
        EXPECT_FALSE(child<QPushButton>(*view, "scan").isEnabled());
        EXPECT_EQ(shownText(*view, "readiness"), text(key::setupFixAbove));
    }
    localizer_.setLanguage(AppLanguage::en);

    QTest::mouseClick(&child<QPushButton>(*view, "acceptRisk"), Qt::LeftButton);
    // Only the question goes. The warning stays on the screen, and the scan becomes possible
    // without any change to the folder.
    EXPECT_FALSE(child<QPushButton>(*view, "acceptRisk").isVisible()) << "asked once";
    EXPECT_FALSE(shownText(*view, "risk").isEmpty()) << "the warning stays";
    EXPECT_TRUE(child<QPushButton>(*view, "scan").isEnabled());
    EXPECT_EQ(shownText(*view, "readiness"), text(key::setupDiskInPlace));

    // Another folder asks again; a plain one asks nothing.
    const std::string other = dirs_ / "other";
    pallisto::testing::makeDirs(other);
    pallisto::testing::writeFile(other + "/package.json", "{}");
    // The answer was given for one folder and does not carry over to the next, even though the
    // session is the same.
    session->acceptDroppedFolder(other, FolderRole::source);
    EXPECT_TRUE(child<QPushButton>(*view, "acceptRisk").isVisible());
    EXPECT_FALSE(child<QPushButton>(*view, "scan").isEnabled());
    session->acceptDroppedFolder(makeSource(), FolderRole::source);
    EXPECT_TRUE(shownText(*view, "risk").isEmpty());
    EXPECT_TRUE(child<QPushButton>(*view, "scan").isEnabled());

    session->acceptDroppedFolder("/etc", FolderRole::source);
    EXPECT_EQ(shownText(*view, "risk"),
              QStringLiteral("This is a system folder: Pallisto never tidies it."));
    EXPECT_FALSE(child<QPushButton>(*view, "acceptRisk").isVisible());
    // Called directly, since the button is hidden. For a system folder the acceptance has no
    // effect, so the scan stays blocked by this way as well.
    session->setup().acceptRisk();
    EXPECT_FALSE(child<QPushButton>(*view, "scan").isEnabled());
}

// The settle time: typed on the screen, kept in the settings, given to the scan; a text that
// is no whole number is pointed out and means the default.
TEST_F(SetupViewTest, TheSettleTimeIsTypedKeptAndChecked) {
    auto session = makeSession(makeSource());
    auto view = viewOf(*session);
    EXPECT_EQ(child<QLineEdit>(*view, "settle").text(),
              QStringLiteral("0"));  // as the fixture keeps it
    EXPECT_EQ(child<QLineEdit>(*view, "settle").placeholderText(), QStringLiteral("120"));
    EXPECT_EQ(child<QLineEdit>(*view, "settle").accessibleName(),
              QStringLiteral("Leave items changed within (seconds)"));
    EXPECT_TRUE(shownText(*view, "settleNotice").isEmpty());

    child<QLineEdit>(*view, "settle").clear();
    QTest::keyClicks(&child<QLineEdit>(*view, "settle"), QStringLiteral("soon"));
    // A text that is no number does not keep the earlier value, here the 0 of the fixture; the
    // default takes its place.
    EXPECT_EQ(session->setup().settle(), StillWriting::defaultSettle);
    EXPECT_EQ(shownText(*view, "settleNotice"), text(key::setupSettleInvalid));
    child<QLineEdit>(*view, "settle").clear();
    QTest::keyClicks(&child<QLineEdit>(*view, "settle"), QStringLiteral("45"));
    EXPECT_EQ(session->setup().settle(), std::chrono::seconds(45));
    EXPECT_TRUE(shownText(*view, "settleNotice").isEmpty());
    // A second session over the same settings reads the text back, which shows that it is saved as
    // typed, without a scan or a change of screen.
    EXPECT_EQ(SessionModel(temp_.settings()).setup().settleText(), QStringLiteral("45"));
}

// The screen shows the setup checks as last computed: redraws (typing, a scan's progress) read
// nothing from the disk; a change of mode does, and so do the scan's start and the work
// folder's refresh when it ends.
TEST_F(SetupViewTest, RedrawsNeverRunTheSetupChecks) {
    // Sixty items give the scan many counts to report, so a check that ran with each redraw would
    // stand out clearly in the numbers.
    auto session = makeSession(makeManySource("many", 60));
    int issueReads = 0;
    int riskReads = 0;
    SetupFlow::Checks checks = SetupFlow::diskChecks();
    // The wrapper counts and then passes the call on to the real check. That check is copied into
    // the capture before the assignment; otherwise the wrapper would end up calling itself.
    checks.issues = [&issueReads, issues = checks.issues](const auto&... arguments) {
        ++issueReads;
        return issues(arguments...);
    };
    checks.sourceRisk = [&riskReads, risk = checks.sourceRisk](const std::string& source) {
        ++riskReads;
        return risk(source);
    };
    // Every count reaches the screen.
    auto readings = std::make_shared<std::atomic<std::int64_t>>(0);
    // Each reading lies one progressInterval after the one before, so a limit on how often
    // progress is reported never holds a count back. The counter is shared and atomic, so copies
    // of the clock advance the same time, whichever thread asks.
    checks.clock = [readings] {
        return std::chrono::steady_clock::time_point() + SetupFlow::progressInterval * ++*readings;
    };
    // Set before the view is made, so the zero reads expected further down also show that building
    // the screen runs no check.
    session->setup().setChecks(checks);
    auto view = viewOf(*session);
    int redraws = 0;
    // Each changed signal makes the screen draw itself again, so the signals are counted as
    // redraws.
    QObject::connect(&session->setup(), &SetupFlow::changed, [&] { ++redraws; });

    for (const char* typed : {"a", "ab", "abc"})
        session->setup().setExcludeText(QString::fromUtf8(typed));
    EXPECT_EQ(redraws, 3);
    EXPECT_EQ(issueReads, 0);
    EXPECT_EQ(riskReads, 0);

    // Two changes of mode give one read of each check per change. The second also returns to
    // tidying in place, which the scan below needs since no destination is chosen.
    session->setRootMode(false);
    session->setRootMode(true);
    EXPECT_EQ(issueReads, 2);
    EXPECT_EQ(riskReads, 2);

    // Only the redraws start again from zero; the reads run on from 2.
    redraws = 0;
    ASSERT_TRUE(scan(*session));
    EXPECT_GT(redraws, 60) << "each count redrew the screen";
    // 2 from the changes of mode, 1 at the scan's start and 1 from the refresh at its end make 4,
    // however many counts were shown in between.
    EXPECT_EQ(issueReads, 4);
    EXPECT_EQ(riskReads, 4);
}

}  // namespace
}  // namespace pallisto::app
