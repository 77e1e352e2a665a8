// The desktop's services, each against a fake on a private session bus: notifications at a
// task's end, the sleep lock held exactly while a task runs, task-bar progress, one instance
// per session with its launch arguments, and the portal's folder picker with its fallback.
#include <QDBusConnection>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/model/app_instance.h"
#include "app/model/desktop_notifier.h"
#include "app/model/file_chooser_portal.h"
#include "app/model/launcher_entry.h"
#include "app/model/sleep_inhibitor.h"
#include "app/model/string_keys.h"
#include "app/model/task_watch.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app::testing {
namespace {

using pallisto::testing::FakeDesktop;
using pallisto::testing::PrivateBus;

// Looks up a connection by a name that no test registers, so Qt hands back a disconnected handle.
// Services given it must cope with a missing bus.
QDBusConnection noBus() {
    return QDBusConnection(QStringLiteral("no-bus"));
}

// A flow test with a private bus; the services under test speak on `bus()`.
class DesktopTest : public SessionFlowTest {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to wait for
    // replies from a bus that never started.
    void SetUp() override { ASSERT_TRUE(bus_.running()) << "dbus-daemon did not start"; }
    QDBusConnection bus() const { return bus_.connection(); }
    // GoogleTest builds a new fixture for each test, so each gets its own bus. As a member it
    // outlives the fakes and services declared in a test body, which are destroyed while the bus
    // is still up.
    PrivateBus bus_;
};

// ---- Notifications.

TEST_F(DesktopTest, NotificationsReplaceTheLastEscapeTheBodyAndRaiseOnTheirAction) {
    FakeDesktop fake(bus_, QStringLiteral("notifications"));
    ASSERT_TRUE(fake.ready());
    DesktopNotifier notifier(bus());
    // The first notification has nothing to replace, hence replaces=0 below. The body holds markup
    // characters on purpose: `<b>` must reach the server as `&lt;b&gt;` and `&` as `&amp;`, since
    // a notification server may read the body as markup.
    notifier.show(QStringLiteral("Verify passed"), QStringLiteral("<b>Downloads</b> & co"),
                  QStringLiteral("Show"));
    EXPECT_EQ(fake.next(QStringLiteral("Notify")),
              QStringLiteral("Notify app=Pallisto replaces=0 icon=org.pallisto.Pallisto "
                             "entry=org.pallisto.Pallisto actions=default|Show timeout=-1 "
                             "summary=Verify passed body=&lt;b&gt;Downloads&lt;/b&gt; &amp; co"));
    // The id arrives in the server's reply, after show() has returned. Without this wait the
    // second show() could go out before id 1 is known and carry replaces=0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.lastId() == 1; }));
    notifier.show(QStringLiteral("Apply stopped"), QString(), QStringLiteral("Show"));
    EXPECT_TRUE(fake.next(QStringLiteral("Notify")).startsWith("Notify app=Pallisto replaces=1 "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.lastId() == 2; }));

    QSignalSpy activated(&notifier, &DesktopNotifier::activated);
    // Sent first on purpose: if the notifier accepted id 1, that signal would be the first one the
    // spy sees.
    fake.send(QStringLiteral("invoke 1"));  // an older notification's action: not ours now
    fake.send(QStringLiteral("invoke 2"));
    ASSERT_TRUE(activated.wait(30000));
    ASSERT_EQ(activated.count(), 1);
    // The count alone could not tell the two actions apart, as wait() may return on the first
    // signal. The token shows that the accepted action was the one for id 2.
    EXPECT_EQ(activated.at(0).at(0).toString(), QStringLiteral("token-2"));
}

TEST_F(DesktopTest, AVerifyEndingWhileTheWindowIsInactiveIsNotifiedOnceAndNotWhileActive) {
    FakeDesktop fake(bus_, QStringLiteral("notifications"));
    ASSERT_TRUE(fake.ready());
    auto session = makeSession(makeSource());
    // Done before the watch exists, so the apply leaves no notification and the verify below
    // accounts for the only one.
    ASSERT_TRUE(scanAndApply(*session));
    DesktopNotifier notifier(bus());
    bool inactive = true;
    // The lambda reads `inactive` by reference, so changing the variable later changes what the
    // same watch sees. The null services are left out, which limits this test to notifications.
    TaskWatch watch(*session, {nullptr, nullptr, &notifier}, [&] { return inactive; });

    ASSERT_TRUE(verify(*session));
    // Reading up to a ping gives the log a definite end, so the test can check for exactly one
    // notification, and further down for none, without waiting out a timeout.
    QStringList notes = fake.linesUntilPing(bus()).filter(QStringLiteral("Notify"));
    ASSERT_EQ(notes.size(), 1) << notes.join('\n').toStdString();
    EXPECT_TRUE(notes[0].contains("entry=org.pallisto.Pallisto"));
    // The expected summary is built from the result's own entry count, so the test doesn't depend
    // on how many files the source holds.
    const QString expected = session->dialogStrings().text(
        key::notifyVerifyPassed, {session->run().verifyResult()->manifestEntries});
    EXPECT_TRUE(notes[0].contains("summary=" + expected + " body=")) << notes[0].toStdString();

    inactive = false;
    ASSERT_TRUE(verify(*session));
    EXPECT_TRUE(fake.linesUntilPing(bus()).filter(QStringLiteral("Notify")).isEmpty());
}

TEST(TaskOutcomes, CountsAreGroupedTheLocalesWay) {
    const Strings en = Strings::forLanguage(AppLanguage::en);
    const Strings tr = Strings::forLanguage(AppLanguage::tr);
    // `strings` is a reference and `key` a view, so a case owns neither; `en` and `tr` are locals
    // that outlive the table.
    struct Case {
        const Strings& strings;
        std::string_view key;
        MessageArgs args;
        QString expected;
    };
    // The counts cover both grouping and plural choice: 1234 becomes "1,234" in English, 1234567
    // becomes "1.234.567" in Turkish, and a count of 1 selects "item" or "move" in the singular.
    const Case cases[] = {
        {en,
         key::notifyVerifyPassed,
         {std::int64_t{1234}},
         "Verify passed: nothing was lost (1,234 items)"},
        {en,
         key::notifyVerifyPassed,
         {std::int64_t{1}},
         "Verify passed: nothing was lost (1 item)"},
        {en,
         key::notifyApplyStopped,
         {std::int64_t{40}, std::int64_t{120}},
         "Apply stopped after 40 of 120 moves"},
        {en,
         key::notifyApplyStopped,
         {std::int64_t{1}, std::int64_t{1}},
         "Apply stopped after 1 of 1 move"},
        // Turkish names the total first; a count that is part of another stays whole.
        {tr,
         key::notifyApplyStopped,
         {std::int64_t{20}, std::int64_t{1200}},
         tr.text(key::notifyApplyStopped, {QStringLiteral("20"), QStringLiteral("1.200")})},
        {tr,
         key::notifyVerifyPassed,
         {std::int64_t{1234567}},
         "Doğrulama geçti: hiçbir şey kaybolmadı (1.234.567 öge)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(countedText(c.strings, c.key, c.args), c.expected);
    }

    // No result and no error after an apply or a verify: it was stopped.
    TempSettings temp;
    // A fresh session has run nothing, so it has neither result nor error, and the apply counts
    // read 0 of 0, which takes the plural "moves".
    SessionModel session(temp.settings());
    EXPECT_EQ(taskOutcome(session, LongTask::apply, en).summary,
              "Apply stopped after 0 of 0 moves");
    EXPECT_EQ(taskOutcome(session, LongTask::verify, tr).summary,
              tr.text(key::notifyVerifyStopped));
}

// ---- The sleep lock.

TEST_F(DesktopTest, TheSleepLockIsHeldExactlyWhileATaskRuns) {
    FakeDesktop fake(bus_, QStringLiteral("inhibit"));
    ASSERT_TRUE(fake.ready());
    auto session = makeSession(makeSource());
    ASSERT_TRUE(scanAndApply(*session));
    SleepInhibitor inhibitor(bus(), bus());
    // Held by pointer so that the last block can destroy the watch in the middle of a task, while
    // the session and the inhibitor live on.
    auto watch = std::make_unique<TaskWatch>(*session, TaskWatch::Services{&inhibitor},
                                             [] { return false; });
    const QString reason = session->dialogStrings().text(key::inhibitVerify);

    // Ends by itself: held from the start to the end, suspend only.
    {
        // The gate has to exist before the verify starts. It holds the task at that point until
        // open(), which lets the test look at the lock while the task is surely still running.
        TaskGate gate(TaskPoint::verify);
        session->run().startVerify();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_EQ(fake.next("Inhibit"), "Inhibit window= flags=4 reason=" + reason);
        // The fake logs the request before the inhibitor has handled the reply, so the holder
        // changes a little later and has to be waited for.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return inhibitor.holder() == SleepInhibitor::Holder::portal; }));
        gate.open();
        ASSERT_TRUE(waitIdle(*session));
        // The number at the end of the path rises with each request, so inhibit1 to inhibit4
        // across the blocks also show that each task asked for one lock and closed that same one.
        EXPECT_EQ(fake.next("Close"), "Close /org/freedesktop/portal/desktop/request/inhibit1");
        EXPECT_EQ(inhibitor.holder(), SleepInhibitor::Holder::none);
    }
    // Stopped.
    {
        TaskGate gate(TaskPoint::verify);
        session->run().startVerify();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_TRUE(fake.next("Inhibit").startsWith("Inhibit "));
        // The stop is asked for while the gate still holds the task, so the verify can't finish by
        // itself first. Here the holder isn't waited for, so the release may also come before the
        // portal's reply was handled.
        session->run().stopRun();
        gate.open();
        ASSERT_TRUE(waitIdle(*session));
        EXPECT_EQ(fake.next("Close"), "Close /org/freedesktop/portal/desktop/request/inhibit2");
    }
    // Failed: the verify has no manifest to read.
    std::filesystem::rename(workFile("manifest.csv"), workFile("manifest.kept"));
    ASSERT_FALSE(verify(*session));
    ASSERT_TRUE(session->run().runError());
    EXPECT_TRUE(fake.next("Inhibit").startsWith("Inhibit "));
    EXPECT_EQ(fake.next("Close"), "Close /org/freedesktop/portal/desktop/request/inhibit3");
    // Put back because the last block needs a verify that can run again.
    std::filesystem::rename(workFile("manifest.kept"), workFile("manifest.csv"));
    // The application quits during a task.
    {
        TaskGate gate(TaskPoint::verify);
        session->run().startVerify();
        ASSERT_TRUE(gate.waitArrived());
        EXPECT_TRUE(fake.next("Inhibit").startsWith("Inhibit "));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return inhibitor.holder() == SleepInhibitor::Holder::portal; }));
        // Destroying the watch must release the lock by itself: the gate is still shut, so no end
        // of task can have caused the Close that follows.
        watch.reset();
        EXPECT_EQ(fake.next("Close"), "Close /org/freedesktop/portal/desktop/request/inhibit4");
        gate.open();
        ASSERT_TRUE(waitIdle(*session));
    }
    // The filter is case-sensitive, so it matches requests for a lock and not the lower-case
    // "inhibit" in the paths of Close lines.
    EXPECT_TRUE(fake.linesUntilPing(bus()).filter("Inhibit").isEmpty());
}

TEST_F(DesktopTest, WithoutThePortalLogindsSleepLockIsTakenAndItsDescriptorClosed) {
    FakeDesktop fake(bus_, QStringLiteral("login1"));
    ASSERT_TRUE(fake.ready());
    auto session = makeSession(makeSource());
    ASSERT_TRUE(scanAndApply(*session));
    // The test's one bus stands for both the session and the system bus.
    SleepInhibitor inhibitor(bus(), bus());
    TaskWatch watch(*session, {&inhibitor}, [] { return false; });
    TaskGate gate(TaskPoint::verify);
    session->run().startVerify();
    ASSERT_TRUE(gate.waitArrived());
    EXPECT_EQ(fake.next("login1"), "login1 Inhibit what=sleep who=Pallisto mode=block why=" +
                                       session->dialogStrings().text(key::inhibitVerify));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return inhibitor.holder() == SleepInhibitor::Holder::login1; }));
    gate.open();
    ASSERT_TRUE(waitIdle(*session));
    // A logind lock lasts as long as a copy of its descriptor is open, so this line appears only
    // once the inhibitor has let go of it.
    EXPECT_EQ(fake.next("login1"), QStringLiteral("login1 released"));
}

TEST_F(DesktopTest, WithoutABusTasksRunAsBefore) {
    auto session = makeSession(makeSource());
    SleepInhibitor inhibitor(noBus(), noBus());
    LauncherEntry launcher(noBus());
    DesktopNotifier notifier(noBus());
    // The window counts as inactive, so the end of a task does reach the notifier, and its path
    // without a bus is exercised too.
    TaskWatch watch(*session, {&inhibitor, &launcher, &notifier}, [] { return true; });
    ASSERT_TRUE(scanAndApply(*session));
    ASSERT_TRUE(verify(*session));
    EXPECT_FALSE(session->run().verifyResult()->failed());
    EXPECT_EQ(inhibitor.holder(), SleepInhibitor::Holder::none);
}

// ---- Task-bar progress.

TEST_F(DesktopTest, TaskBarProgressGoesFromNothingToAllThenHides) {
    FakeDesktop fake(bus_, QStringLiteral("none"));
    ASSERT_TRUE(fake.ready());
    auto session = makeSession(makeManySource("many", 40));
    LauncherEntry launcher(bus());
    TaskWatch watch(*session, {nullptr, &launcher}, [] { return false; });
    ASSERT_TRUE(scan(*session));
    // A scan has no known total: nothing shows.
    EXPECT_TRUE(fake.linesUntilPing(bus()).filter("Update").isEmpty());
    ASSERT_TRUE(prepare(*session));
    ASSERT_TRUE(confirm(*session));
    const QStringList updates = fake.linesUntilPing(bus()).filter("Update");
    // The checks below need a first line, a line at full progress and a hiding line. With fewer
    // than two lines, the index `size() - 2` would fall outside the list.
    ASSERT_GE(updates.size(), 3) << updates.join('\n').toStdString();
    const QString app = QStringLiteral("Update app=application://org.pallisto.Pallisto.desktop ");
    EXPECT_EQ(updates.front(), app + "progress=0 visible=1");
    EXPECT_EQ(updates[updates.size() - 2], app + "progress=1 visible=1");
    EXPECT_EQ(updates.back(), app + "progress=0 visible=0");
    double last = 0;
    // The last line is left out because hiding resets progress to 0, which would break the rule
    // that progress never falls.
    for (const QString& line : updates.mid(0, updates.size() - 1)) {
        // For a line ending in "progress=0.5 visible=1", the first cut leaves "0.5 visible=1" and
        // the second leaves "0.5".
        const double progress = line.section("progress=", 1).section(' ', 0, 0).toDouble();
        EXPECT_GE(progress, last) << line.toStdString();
        last = progress;
    }
}

// ---- One instance, and its launch arguments.

TEST(LaunchArguments, FolderAndDestinationMadeAbsolute) {
    struct Case {
        QStringList args;
        std::optional<std::string> folder;
        std::optional<std::string> destination;
        bool error = false;
    };
    // Relative names are joined to /home/u, ".." and a trailing slash are resolved away, and a
    // file URL is percent-decoded. After "--" a leading dash no longer marks an option, so "-odd"
    // is a folder name.
    const Case cases[] = {
        {{}, {}, {}},
        {{"Downloads"}, "/home/u/Downloads", {}},
        {{"/tmp/a/../b/"}, "/tmp/b", {}},
        {{"file:///tmp/with%20space"}, "/tmp/with space", {}},
        {{"in", "--dest", "out"}, "/home/u/in", "/home/u/out"},
        {{"--dest=/s", "--", "-odd"}, "/home/u/-odd", "/s"},
        {{"a", "b"}, {}, {}, true},
        {{"--dest"}, {}, {}, true},
        {{"--dest", "x", "--dest", "y"}, {}, {}, true},
        {{"--bogus"}, {}, {}, true},
        // Not a local folder: refused rather than taken as a relative name.
        {{"https://example.org/x"}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto parsed = parseLaunchArguments(c.args, QStringLiteral("/home/u"));
        if (c.error) {
            EXPECT_TRUE(std::holds_alternative<QString>(parsed));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<LaunchRequest>(parsed));
        EXPECT_EQ(std::get<LaunchRequest>(parsed), (LaunchRequest{c.folder, c.destination, {}}));
    }
}

TEST_F(DesktopTest, ASecondLaunchReachesTheFirstInstance) {
    AppInstance first(bus());
    ASSERT_TRUE(first.claim());
    QSignalSpy opened(&first, &AppInstance::openRequested);
    // A second connection has its own identity on the bus and so stands for another process. Over
    // the first connection, both instances would look like one owner of the name.
    const QDBusConnection other =
        QDBusConnection::connectToBus(bus_.address(), QStringLiteral("second-launch"));
    {
        AppInstance second(other);
        // Failing to claim while connected means another instance holds the name; without a bus,
        // claim() fails too but connected() is false.
        EXPECT_FALSE(second.claim());
        EXPECT_TRUE(second.connected());
        EXPECT_TRUE(second.forward({"/home/u/Downloads", std::nullopt, "token-1"}));
    }
    // The signal may already have arrived while forward() ran, and wait() counts only new signals,
    // so the count is checked first.
    ASSERT_TRUE(opened.count() == 1 || opened.wait(30000));
    EXPECT_EQ(opened.at(0).at(0).value<LaunchRequest>(),
              (LaunchRequest{"/home/u/Downloads", std::nullopt, "token-1"}));
    QDBusConnection::disconnectFromBus(QStringLiteral("second-launch"));
}

TEST_F(DesktopTest, WithNoInstanceRunningForwardingFails) {
    AppInstance lone(bus());
    // This instance never claimed the name, so nobody on the bus can receive the request.
    EXPECT_FALSE(lone.forward({"/x", std::nullopt, {}}));
    AppInstance none(noBus());
    EXPECT_FALSE(none.claim());
    EXPECT_FALSE(none.connected());
}

TEST_F(DesktopTest, ALaunchedFolderGoesToSetupUnlessARunIsOpen) {
    auto session = std::make_unique<SessionModel>(temp_.settings());
    pallisto::testing::makeDirs(work());
    session->acceptDroppedFolder(work(), FolderRole::work);
    const std::string source = makeSource();
    const std::string dest = dirs_ / "sorted";
    pallisto::testing::makeDirs(dest);
    // An empty result means the request was taken; a refusal comes back as a message.
    EXPECT_EQ(openLaunchRequest(*session, {source, dest, {}}), std::nullopt);
    EXPECT_EQ(session->source(), source);
    EXPECT_EQ(session->destination(), dest);
    EXPECT_FALSE(session->rootMode());
    EXPECT_EQ(session->stage(), Stage::setup);
    EXPECT_FALSE(session->setup().scanning()) << "nothing is scanned on its own";

    // A folder that is not there is shown with its setup message, not scanned.
    const std::string gone = dirs_ / "gone";
    EXPECT_EQ(openLaunchRequest(*session, {gone, std::nullopt, {}}), std::nullopt);
    EXPECT_EQ(session->source(), gone);
    EXPECT_TRUE(session->setup().folderIssue(FolderRole::source));
    EXPECT_FALSE(session->setup().canScan());

    // With a run open, the folders stay.
    EXPECT_EQ(openLaunchRequest(*session, {source, dest, {}}), std::nullopt);
    ASSERT_TRUE(scanAndApply(*session));
    const std::string other = makeSource("other");
    const std::optional<Message> refusal = openLaunchRequest(*session, {other, std::nullopt, {}});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, Message::ofKey(key::errOpenRun));
    EXPECT_EQ(session->source(), source);
}

// ---- The portal's folder picker.

TEST_F(DesktopTest, ThePortalsFolderIsTakenAndAnAbsentPortalFallsBack) {
    const std::string chosen = dirs_ / "picked";
    pallisto::testing::makeDirs(chosen);
    const std::string fallbackFolder = makeSource("fallback");
    int fallbacks = 0;
    const SessionModel::FolderDialog fallback = [&](const QString&, const Strings&) {
        // Counting the calls shows whether the fallback ran, even where the source folder would
        // look the same.
        ++fallbacks;
        return std::optional<std::string>(fallbackFolder);
    };
    const auto parent = [] { return QStringLiteral("x11:1a2b"); };
    auto session = std::make_unique<SessionModel>(temp_.settings());
    QStringList blocked;
    FakeDesktop* holding = nullptr;  // a portal that answers once the window is blocked
    session->setFolderDialog(portalFolderDialog(bus(), parent, fallback, [&](bool open) {
        blocked << (open ? "blocked" : "free");
        if (open && holding) holding->send(QStringLiteral("answer"));
    }));
    const QString title = session->dialogStrings().text(key::panelSource);
    const QString accept = session->dialogStrings().text(key::panelPrompt);
    {
        // The portal answers only once the window took the dialog as open, as a user does.
        FakeDesktop fake(bus_, QStringLiteral("chooser"), QString::fromStdString("hold:" + chosen));
        ASSERT_TRUE(fake.ready());
        holding = &fake;
        session->chooseFolder(FolderRole::source);
        // The callback outlives this block's fake and runs again for later dialogs, so the pointer
        // is cleared before the fake is destroyed.
        holding = nullptr;
        EXPECT_EQ(fake.next("OpenFile"), "OpenFile parent=x11:1a2b directory=1 modal=1 accept=" +
                                             accept + " title=" + title);
        EXPECT_EQ(session->source(), chosen);
        EXPECT_EQ(fallbacks, 0);
        // The window took no input while the portal's dialog was open.
        EXPECT_EQ(blocked, (QStringList{"blocked", "free"}));
    }
    {
        // Cancelled in the portal's dialog: no second dialog.
        FakeDesktop fake(bus_, QStringLiteral("chooser"), QStringLiteral("cancel"));
        ASSERT_TRUE(fake.ready());
        session->chooseFolder(FolderRole::source);
        // A cancel keeps the folder chosen before, and it counts as an answer, so the fallback
        // stays unused.
        EXPECT_EQ(session->source(), chosen);
        EXPECT_EQ(fallbacks, 0);
    }
    {
        // A portal that fails, and then none at all: Qt's dialog.
        FakeDesktop fake(bus_, QStringLiteral("chooser"), QStringLiteral("fail"));
        ASSERT_TRUE(fake.ready());
        session->chooseFolder(FolderRole::source);
        EXPECT_EQ(fallbacks, 1);
        EXPECT_EQ(session->source(), fallbackFolder);
    }
    // The last fake is gone by now, so no portal is on the bus, and the count rises from 1 to 2.
    session->chooseFolder(FolderRole::destination);
    EXPECT_EQ(fallbacks, 2);
    EXPECT_EQ(choosePortalFolder(noBus(), {}, {}, {}).kind, PortalAnswer::Case::unavailable);
}

}  // namespace
}  // namespace pallisto::app::testing
