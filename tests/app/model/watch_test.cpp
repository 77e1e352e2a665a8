// SPDX-License-Identifier: GPL-3.0-or-later
// Automatic tidying from the desktop: the setup screen's switch through the session (the
// options stored as the tool stores them, a stand-in systemctl called, refusals with their
// message), and a batch's notification against the fake notification service on a private bus,
// whose Undo opens that batch's undo in the window.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/model/app_instance.h"
#include "app/model/batch_notice.h"
#include "app/model/string_keys.h"
#include "app/model/watch_model.h"
#include "core/auto_tidy.h"
#include "core/paths.h"
#include "core/watch_units.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app::testing {
namespace {

namespace fs = std::filesystem;
using pallisto::testing::FakeDesktop;
using pallisto::testing::PrivateBus;

// A file that cannot be opened gives an empty string, not an error. Tests that must tell a missing
// file from an empty one use fs::exists instead.
std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class WatchTest : public SessionFlowTest {
  protected:
    WatchTest()
        : config_("XDG_CONFIG_HOME", dirs_ / "config"),
          systemctl_("PALLISTO_SYSTEMCTL", dirs_ / "systemctl") {
        // The stand-in records each call, one line each.
        pallisto::testing::writeFile(dirs_ / "systemctl",
                                     "#!/bin/sh\necho \"$@\" >> '" + calls() + "'\n");
        // A freshly written file has no execute permission, and without it the script could not be
        // started. This call replaces the whole mode, leaving read, write and execute for the
        // owner.
        fs::permissions(dirs_ / "systemctl", fs::perms::owner_all);
    }

    std::string calls() const { return dirs_ / "calls"; }
    std::string dest() {
        const std::string folder = dirs_ / "sorted";
        pallisto::testing::makeDirs(folder);
        return folder;
    }
    // The watch folder is derived from the canonical path of the source. Looking it up with an
    // uncanonical spelling, such as one through a symbolic link, could name a different folder.
    static std::string watchFolder(const std::string& source) {
        return Watch::folderFor(canonicalURL(source));
    }

    ScopedEnv config_;
    ScopedEnv systemctl_;
};

TEST_F(WatchTest, TheSwitchStoresTheScreensOptionsAndTakesThemBack) {
    const std::string source = makeSource();
    const std::string sorted = dest();
    auto session = makeSession(source, sorted);
    session->setup().setSettleText(QStringLiteral("30"));
    WatchModel watch(*session);
    EXPECT_FALSE(watch.state().active);
    ASSERT_TRUE(watch.available());

    QSignalSpy changed(&watch, &WatchModel::changed);
    watch.setEnabled(true);
    EXPECT_EQ(watch.error(), std::nullopt);
    EXPECT_TRUE(watch.state().active);
    EXPECT_EQ(watch.state().lastBatch, std::nullopt);
    EXPECT_GE(changed.count(), 1);
    const std::string folder = watchFolder(source);
    // The options are compared whole, so a field not named here must still hold its default. The
    // text 30 typed on the screen arrives as 30 seconds, and both paths are stored in canonical
    // form.
    EXPECT_EQ(Watch::readOptions(folder), (WatchOptions{.source = canonicalURL(source),
                                                        .dest = canonicalURL(sorted),
                                                        .settle = std::chrono::seconds(30)}));
    const std::string unit = WatchUnits::unitName(canonicalURL(source), "path");
    const std::string timer = WatchUnits::unitName(canonicalURL(source), "timer");
    // The order matters as well as the calls. The timer is switched off first, then the manager
    // rereads its units, and only then is the path unit enabled, so it starts with the drop-ins
    // already known to systemd.
    EXPECT_EQ(contents(calls()), "--user --quiet disable --now " + timer +
                                     "\n--user --quiet daemon-reload\n"
                                     "--user --quiet enable --now " +
                                     unit + "\n");
    const std::string dropIn = WatchUnits::userUnitFolder() + "/" +
                               WatchUnits::unitName(canonicalURL(source), "service") +
                               ".d/50-pallisto.conf";
    EXPECT_NE(contents(dropIn).find("ReadWritePaths="), std::string::npos);
    // The notice of each batch looks for the watch folder where the batches keep it.
    const std::string noticeDropIn =
        WatchUnits::userUnitFolder() + "/" + std::string(WatchUnits::noticePrefix) +
        Watch::escapedPath(canonicalURL(source)) + ".service.d/50-pallisto.conf";
    EXPECT_NE(contents(noticeDropIn).find("Environment=\"XDG_DATA_HOME=" + data_.path()),
              std::string::npos)
        << contents(noticeDropIn);

    // Options changed on the screen afterwards are not the watch's until it is switched again.
    EXPECT_FALSE(watch.state().optionsDiffer);
    session->setup().setSettleText(QStringLiteral("60"));
    // The difference is worked out from values, not from whether a field was touched: 30 is
    // stored, 60 differs, and typing 30 again makes the two equal once more.
    EXPECT_TRUE(watch.state().optionsDiffer);
    session->setup().setSettleText(QStringLiteral("30"));
    EXPECT_FALSE(watch.state().optionsDiffer);

    // The record is removed so that the comparison below sees just the calls made by switching
    // off. The script appends, and the shell creates the file again on its first call.
    fs::remove(calls());
    watch.setEnabled(false);
    EXPECT_EQ(watch.error(), std::nullopt);
    EXPECT_FALSE(watch.state().active);
    EXPECT_EQ(Watch::readOptions(folder), std::nullopt);
    EXPECT_FALSE(fs::exists(dropIn));
    EXPECT_FALSE(fs::exists(noticeDropIn));
    // Both units are disabled, whichever of them was in use, and the reload comes last so that
    // systemd also forgets the drop-ins that were removed.
    EXPECT_EQ(contents(calls()), "--user --quiet disable --now " + unit +
                                     "\n--user --quiet disable --now " + timer +
                                     "\n--user --quiet daemon-reload\n");

    // In place, the filters of the in-place scan go with it.
    session->setRootMode(true);
    session->setup().setExcludeText(QStringLiteral("keep.txt"));
    session->setup().setOlderThanText(QStringLiteral("7"));
    watch.setEnabled(true);
    // The session still has the destination it was made with, but no dest is expected here: in
    // root mode it is left out of the stored options, while exclude and olderThanDays are now
    // filled in.
    EXPECT_EQ(Watch::readOptions(folder), (WatchOptions{.source = canonicalURL(source),
                                                        .root = true,
                                                        .exclude = {"keep.txt"},
                                                        .olderThanDays = 7,
                                                        .settle = std::chrono::seconds(30)}));
}

TEST_F(WatchTest, RefusalsLeaveTheWatchAsItWasAndSayWhy) {
    struct Case {
        const char* name;
        // Sessions are made by functions so that each case builds its folders when its turn comes.
        // The lambdas capture the fixture and sorted by reference, which is fine because the table
        // does not leave this test.
        std::function<std::unique_ptr<SessionModel>()> session;
        std::optional<std::string_view> key;  // nothing: the core's error
        bool storedAfter;
    };
    const std::string sorted = dest();
    const Case cases[] = {
        {"a project folder",
         [&] {
             const std::string source = makeSource("project");
             pallisto::testing::writeFile(source + "/Makefile", "all:\n");
             return makeSession(source, sorted);
         },
         key::watchRefusedRisk, false},
        {"a destination inside the source",
         [&] {
             const std::string source = makeSource("outer");
             pallisto::testing::makeDirs(source + "/inside");
             return makeSession(source, source + "/inside");
         },
         std::nullopt, false},
        {"no destination chosen", [&] { return makeSession(makeSource("alone"), std::nullopt); },
         key::watchNeedsDestination, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a record, since a leftover one would fail the check that no
        // unit was touched. Removing a file that does not exist returns false and does not throw,
        // so the first round is fine.
        fs::remove(calls());
        auto session = c.session();
        // Root mode needs no destination, so it is turned off to make the missing one matter. The
        // string_view compares the text of the name; comparing the plain pointers would not.
        if (std::string_view(c.name) == "no destination chosen") session->setRootMode(false);
        WatchModel watch(*session);
        watch.setEnabled(true);
        ASSERT_TRUE(watch.error());
        if (c.key) {
            EXPECT_EQ(watch.error()->key(), keyText(*c.key));
        } else {
            EXPECT_EQ(watch.error()->kind(), Message::Case::error);
        }
        EXPECT_FALSE(watch.state().active);
        EXPECT_FALSE(fs::exists(calls())) << "no unit is touched";
        // The next source clears the message.
        session->acceptDroppedFolder(makeSource("next"), FolderRole::source);
        EXPECT_EQ(watch.error(), std::nullopt);
    }

    // Without a service manager the options are stored and the user is told how to go on.
    const ScopedEnv noManager("PALLISTO_SYSTEMCTL", "/bin/false");
    auto session = makeSession(makeSource("unmanaged"), sorted);
    WatchModel watch(*session);
    watch.setEnabled(true);
    ASSERT_TRUE(watch.error());
    EXPECT_EQ(watch.error()->key(), keyText(key::watchNoManager));
    EXPECT_TRUE(watch.state().active);
}

TEST(UndoLaunchTest, UndoNamesOneLogMadeAbsolute) {
    // The relative w/a.log is joined to the given working folder /data, giving /data/w/a.log. A
    // QString in place of the request means refusal, and the loop covers a missing value, a
    // repeated option and a remote address.
    const auto parsed = parseLaunchArguments({QStringLiteral("--undo"), QStringLiteral("w/a.log")},
                                             QStringLiteral("/data"));
    ASSERT_TRUE(std::holds_alternative<LaunchRequest>(parsed));
    EXPECT_EQ(std::get<LaunchRequest>(parsed).undoLog, "/data/w/a.log");
    for (const QStringList& wrong :
         {QStringList{QStringLiteral("--undo")},
          QStringList{QStringLiteral("--undo"), QStringLiteral("/a"), QStringLiteral("--undo"),
                      QStringLiteral("/b")},
          QStringList{QStringLiteral("--undo"), QStringLiteral("smb://host/a.log")}}) {
        EXPECT_TRUE(std::holds_alternative<QString>(parseLaunchArguments(wrong, "/data")))
            << wrong.join(' ').toStdString();
    }
}

// A watched source with one finished automatic batch of its three files.
struct Batch {
    std::string source;
    std::string folder;
    std::string log;
};

class BatchNoticeTest : public WatchTest {
  protected:
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without its private bus.
    void SetUp() override { ASSERT_TRUE(bus_.running()) << "dbus-daemon did not start"; }

    // The batch runs directly in the test process, with no systemd unit involved. The folder is
    // ensured before the options are written into it, and the empty settle lets files created a
    // moment ago be moved. If no log was archived, log is an empty string.
    Batch runBatch(const std::string& name) {
        const std::string source = canonicalURL(makeSource(name));
        const std::string sorted = canonicalURL(dest());
        const std::string folder = Watch::folderFor(source);
        Watch::ensureFolder(folder);
        Watch::writeOptions(folder, WatchOptions{.source = source, .dest = sorted});
        const AutoTidyResult batch = Workflow::tidyAutomatically(
            AutoTidyRequest{.source = source, .dest = sorted, .workFolder = folder, .settle = {}});
        EXPECT_EQ(batch.outcome, AutoTidyOutcome::moved);
        return {source, folder, batch.archivedLog.value_or("")};
    }

    PrivateBus bus_;
};

TEST_F(BatchNoticeTest, ABatchIsToldOnceAndItsUndoOpensInTheWindow) {
    FakeDesktop fake(bus_, QStringLiteral("notifications"));
    ASSERT_TRUE(fake.ready());
    const Batch batch = runBatch("Downloads");
    auto session = makeSession(batch.source);
    WatchModel watch(*session);
    ASSERT_TRUE(watch.state().lastBatch) << "the batch shows beside the switch";

    // The window, serving later launches as the application does.
    AppInstance window(bus_.connection());
    ASSERT_TRUE(window.claim());
    // Each entry is the answer to one request: an empty optional means it was opened, a message
    // means it was refused. A vector also shows whether any request has arrived yet, which a
    // single optional could not.
    std::vector<std::optional<Message>> refusals;
    QObject::connect(&window, &AppInstance::openRequested, &window,
                     [&](const LaunchRequest& request) {
                         refusals.push_back(openLaunchRequest(*session, request));
                     });

    // A second, named connection makes the notice a separate peer on the bus, as a process of its
    // own would be. It is closed after the inner block, once the notice using it has been
    // destroyed.
    const QDBusConnection other =
        QDBusConnection::connectToBus(bus_.address(), QStringLiteral("batch-notice"));
    {
        BatchNotice notice(other, Strings::forLanguage(AppLanguage::en), batch.folder);
        ASSERT_TRUE(notice.showNews());
        // The 3 in the summary comes from the three files of the source. In the notification
        // protocol, replaces=0 asks for a new notification and timeout=-1 leaves its expiry to the
        // server.
        EXPECT_EQ(fake.next(QStringLiteral("Notify")),
                  QStringLiteral("Notify app=Pallisto replaces=0 icon=org.pallisto.Pallisto "
                                 "entry=org.pallisto.Pallisto actions=default|Show|undo|Undo "
                                 "timeout=-1 summary=Sorted 3 items from Downloads body=Every "
                                 "move was logged and verify passed. Undo puts them back."));
        EXPECT_FALSE(notice.showNews()) << "told once";

        QSignalSpy finished(&notice, &BatchNotice::finished);
        fake.send(QStringLiteral("invoke 1 undo"));
        ASSERT_TRUE(finished.wait(30000));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("batch-notice"));
    // The notice finishing does not prove that the window has handled the request, so the test
    // keeps the event loop turning until an answer is recorded before it looks at the session.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !refusals.empty(); }, 30000));
    EXPECT_EQ(refusals.front(), std::nullopt);
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(session->run().preparedUndo())
        << "the undo sheet of that batch; "
        << (session->run().runError() && session->run().runError()->failure() &&
                    session->run().runError()->failure()->other()
                ? session->run().runError()->failure()->other()->what
                : std::string(session->run().runError() ? "error" : "none"));
    EXPECT_EQ(session->selectedEarlierID(), batch.log);
    EXPECT_EQ(session->run().preparedUndo()->count(), 3);
    // The confirmation is the number of moves typed as text, here the 3 that the prepared undo has
    // just reported. Nothing is put back until this call.
    session->run().confirmUndo(QStringLiteral("3"));
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_TRUE(fs::exists(batch.source + "/report.pdf"));
    EXPECT_TRUE(fs::exists(batch.source + "/song.mp3"));
    EXPECT_TRUE(fs::exists(batch.source + "/notes.txt"));
}

TEST_F(BatchNoticeTest, ABatchStoppedOnTroubleIsToldWithoutUndo) {
    FakeDesktop fake(bus_, QStringLiteral("notifications"));
    ASSERT_TRUE(fake.ready());
    const Batch batch = runBatch("Inbox");
    // The moved batch is marked with its own log as already told, so the trouble set on the next
    // line is the one piece of news left. Otherwise there would be two things to report.
    Watch::setNoticed(batch.folder, batch.log);  // the moved batch was told already
    Watch::setAttention(batch.folder, "verify found 1 missing");
    BatchNotice notice(bus_.connection(), Strings::forLanguage(AppLanguage::tr), batch.folder);
    ASSERT_TRUE(notice.showNews());
    EXPECT_EQ(fake.next(QStringLiteral("Notify")),
              QStringLiteral("Notify app=Pallisto replaces=0 icon=org.pallisto.Pallisto "
                             "entry=org.pallisto.Pallisto actions=default|Göster timeout=-1 "
                             "summary=Inbox klasörünün otomatik düzenlenmesi durdu "
                             "body=Bir toplu iş sorun buldu. Siz Pallisto'da bakana kadar "
                             "başka toplu iş çalışmaz."));
    EXPECT_FALSE(notice.showNews());
    // A batch that moved nothing leaves no run, and a watch folder told everything says nothing.
    Watch::clearAttention(batch.folder);
    EXPECT_EQ(batchNews(batch.folder), std::nullopt);
}

// A watched folder's name is shown as the window shows names: its formatting characters
// escaped, so that a name cannot reorder the notice around it.
TEST(BatchNoticeTextTest, AFolderNameIsShownEscaped) {
    // Only the last part of the path is shown, and it is escaped byte by byte. U+202E, the
    // right-to-left override, is E2 80 AE in UTF-8 and gives three escapes; the newline gives
    // \x0A, and the x after it is the name's own last letter.
    const BatchNews news{.kind = BatchNews::Kind::trouble,
                         .source = "/home/u/In\u202Ebox\nx",
                         .log = {},
                         .moves = 0,
                         .mark = {}};
    EXPECT_EQ(batchNoticeText(news, Strings::forLanguage(AppLanguage::en)).summary,
              QStringLiteral("Automatic tidying of In\\xE2\\x80\\xAEbox\\x0Ax stopped"));
}

TEST_F(BatchNoticeTest, WithNoWindowAndNoDisplayUndoEndsQuietly) {
    FakeDesktop fake(bus_, QStringLiteral("notifications"));
    ASSERT_TRUE(fake.ready());
    const Batch batch = runBatch("Downloads");
    // No AppInstance has claimed the bus in this test, and both display variables are emptied so
    // that a new window has nowhere to open. The notice must still emit finished instead of
    // waiting for one.
    const ScopedEnv noX11("DISPLAY", "");
    const ScopedEnv noWayland("WAYLAND_DISPLAY", "");
    BatchNotice notice(bus_.connection(), Strings::forLanguage(AppLanguage::en), batch.folder);
    ASSERT_TRUE(notice.showNews());
    ASSERT_FALSE(fake.next(QStringLiteral("Notify")).isEmpty());
    QSignalSpy finished(&notice, &BatchNotice::finished);
    fake.send(QStringLiteral("invoke 1 undo"));
    ASSERT_TRUE(finished.wait(30000));
    // Nothing was undone behind the user's back: the batch stays, to be undone from a window.
    EXPECT_FALSE(fs::exists(batch.source + "/report.pdf"));
    // The batch counts as told although its undo never opened, so the same notification will not
    // come up again.
    EXPECT_EQ(batchNews(batch.folder), std::nullopt);
}

}  // namespace
}  // namespace pallisto::app::testing
