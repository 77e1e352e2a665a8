// The update delegate's answers from the session's state, the held relaunch, and the controller
// made only at the first allowed check.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app/model/localizer.h"
#include "app/model/string_keys.h"
#include "app/model/updates.h"
#include "tests/app/model/session_fixture.h"

namespace pallisto::app {
namespace {

using testing::SessionFlowTest;
using testing::TaskGate;
using testing::waitIdle;
using UpdatePolicy::Check;

// Counts what the delegate let through; installs and relaunches on request.
class FakeController final : public UpdateController {
  public:
    // The counters are references into the test body, because the controller ends up owned by
    // Updates. The test can then read the totals without reaching into the controller, as long as
    // its integers outlive it.
    FakeController(UpdaterDelegate& delegate, int& checks, int& refusals)
        : UpdateController(delegate), checks_(checks), refusals_(refusals) {}
    void install(const std::function<void()>& relaunch) { relaunchWhenAllowed(relaunch); }

  protected:
    void performCheck() override { ++checks_; }
    void refused(const UpdateRefusal&) override { ++refusals_; }

  private:
    int& checks_;
    int& refusals_;
};

class UpdatesTest : public SessionFlowTest {
  protected:
    // English is fixed so that the expected texts do not depend on the machine's locale. The bus
    // connection carries a name under which nothing was opened, which Qt treats as a disconnected
    // connection.
    UpdatesTest() : localizer_(temp_.settings(), QDBusConnection(QStringLiteral("none"))) {
        localizer_.setLanguage(AppLanguage::en);
    }
    // The delegate receives addresses here, not ownership. The tests that call this declare the
    // session before the delegate, so the delegate is destroyed first and cannot outlast what it
    // points to.
    void wire(UpdaterDelegate& delegate, SessionModel& session) {
        delegate.session = &session;
        delegate.localizer = &localizer_;
    }
    QString text(std::string_view key) { return localizer_.strings().text(key); }

    Localizer localizer_;
};

TEST_F(UpdatesTest, ChecksAreAnsweredFromTheSessionsState) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    UpdaterDelegate delegate;
    wire(delegate, *session);
    const QString domain = QStringLiteral("org.pallisto.Pallisto.updates");

    struct Case {
        Check check;
        int code;  // 0: allowed
    };
    // Each case sets askedToPostpone to true beforehand, so both outcomes can be told apart: an
    // allowed check must clear the flag and a refused one must leave it. For example, {scheduled,
    // 1} expects a refusal with code 1, the manual-only text and the flag still true. The early
    // continue keeps an empty refusal from being dereferenced.
    const auto expectAll = [&](const char* state, std::initializer_list<Case> cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(state) + " check " + std::to_string(int(c.check)));
            delegate.askedToPostpone = true;
            const std::optional<UpdateRefusal> refusal = delegate.mayPerformCheck(c.check);
            if (c.code == 0) {
                EXPECT_FALSE(refusal);
                EXPECT_FALSE(delegate.askedToPostpone) << "an allowed check resets the question";
                continue;
            }
            ASSERT_TRUE(refusal);
            EXPECT_EQ(refusal->domain, domain);
            EXPECT_EQ(refusal->code, c.code);
            EXPECT_EQ(refusal->description,
                      text(c.code == 1 ? key::updateRefusedManualOnly : key::updateRefusedBusy));
            EXPECT_TRUE(delegate.askedToPostpone);
        }
    };

    expectAll("idle", {{Check::userInitiated, 0}, {Check::scheduled, 1}, {Check::probe, 1}});
    {
        // The gate holds the scan at its task point, and waitArrived makes sure the work is really
        // under way before the answers are compared. The block ends before waitIdle, so the gate
        // is gone by the time the test waits for the scan to finish.
        TaskGate gate(TaskPoint::scan);
        session->setup().startScan();
        ASSERT_TRUE(gate.waitArrived());
        // Scheduled and probe checks give code 1 here just as they did when idle, so the kind of
        // check outranks the busy state. Code 2 is seen for a check the user started.
        expectAll("scanning",
                  {{Check::userInitiated, 2}, {Check::scheduled, 1}, {Check::probe, 1}});
    }
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_TRUE(prepare(*session));
    ASSERT_TRUE(confirm(*session));
    {
        TaskGate gate(TaskPoint::verify);
        session->run().startVerify();
        ASSERT_TRUE(gate.waitArrived());
        ASSERT_EQ(session->run().busy(), Busy::verifying);
        expectAll("verifying",
                  {{Check::userInitiated, 2}, {Check::scheduled, 1}, {Check::probe, 1}});
    }
    ASSERT_TRUE(waitIdle(*session));
}

TEST_F(UpdatesTest, APostponedRelaunchIsReleasedOnceWhenTheLastWorkClears) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    UpdaterDelegate delegate;
    wire(delegate, *session);
    ASSERT_TRUE(scan(*session));
    ASSERT_TRUE(prepare(*session));
    ASSERT_TRUE(confirm(*session));
    // The session is idle at this point, but its applied moves are unverified. That alone must be
    // enough to postpone the relaunch, which is why this is asserted before the delegate is asked.
    ASSERT_TRUE(session->run().applyAwaitsVerify());

    int released = 0;
    ASSERT_TRUE(delegate.shouldPostponeRelaunch([&] { ++released; }));
    EXPECT_FALSE(delegate.shouldRelaunch()) << "asked to postpone while unverified";
    {
        // Verifying: busy, and still unverified until it ends.
        TaskGate gate(TaskPoint::verify);
        session->run().startVerify();
        ASSERT_TRUE(gate.waitArrived());
        // Queued signals from the start of the verify are delivered first. Without this, a release
        // triggered too early could still be sitting in the event queue when the zero is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(released, 0);
    }
    ASSERT_TRUE(waitIdle(*session));
    ASSERT_FALSE(session->run().applyAwaitsVerify());
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(delegate.heldInstall);
    EXPECT_FALSE(delegate.waiting());
    EXPECT_TRUE(delegate.shouldRelaunch());

    // Later changes of the session release nothing again.
    ASSERT_TRUE(verify(*session));
    // A second verify takes the session through busy and back to idle, the same change that
    // released the relaunch before. The count stays at 1 because the held callback was dropped on
    // release.
    EXPECT_EQ(released, 1);
}

TEST_F(UpdatesTest, ARelaunchNotAskedToPostponeStillWaitsForWork) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    UpdaterDelegate delegate;
    wire(delegate, *session);
    EXPECT_TRUE(delegate.shouldRelaunch()) << "idle";
    {
        TaskGate gate(TaskPoint::scan);
        session->setup().startScan();
        ASSERT_TRUE(gate.waitArrived());
        // Nobody called shouldPostponeRelaunch, so the flag is false and the refusal on the next
        // line comes from the running scan alone.
        EXPECT_FALSE(delegate.askedToPostpone);
        EXPECT_FALSE(delegate.shouldRelaunch()) << "a relaunch in the middle of a scan";
    }
    ASSERT_TRUE(waitIdle(*session));
    EXPECT_TRUE(delegate.shouldRelaunch());
}

TEST_F(UpdatesTest, BeforeWiringChecksAreRefusedAndRelaunchesHeld) {
    UpdaterDelegate delegate;
    // With no session the delegate assumes work is running, so even a user's check gets code 2.
    // With no localizer the text comes from the system language, hence the different lookup in the
    // expectation.
    const std::optional<UpdateRefusal> refusal = delegate.mayPerformCheck(Check::userInitiated);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, 2);
    EXPECT_EQ(refusal->description,
              Strings::forLanguage(AppLanguage::system).text(key::updateRefusedBusy));
    int released = 0;
    EXPECT_TRUE(delegate.shouldPostponeRelaunch([&] { ++released; }));
    EXPECT_FALSE(delegate.waiting()) << "no session to watch";
    EXPECT_FALSE(delegate.shouldRelaunch());
    EXPECT_EQ(released, 0);
}

TEST_F(UpdatesTest, TheControllerIsMadeAtTheFirstAllowedCheckOnly) {
    const std::string source = makeSource();
    auto session = makeSession(source);
    int made = 0, checks = 0, refusals = 0;
    FakeController* controller = nullptr;
    // Ownership of the fake passes to Updates through the returned pointer. The raw pointer kept
    // beside it is valid only while updates lives, and stays null until an allowed check runs this
    // factory.
    Updates updates([&](UpdaterDelegate& delegate) {
        ++made;
        auto fake = std::make_unique<FakeController>(delegate, checks, refusals);
        controller = fake.get();
        return fake;
    });
    updates.check();
    EXPECT_EQ(made, 0) << "not wired yet: work assumed running";
    wire(updates.delegate(), *session);
    {
        TaskGate gate(TaskPoint::scan);
        session->setup().startScan();
        ASSERT_TRUE(gate.waitArrived());
        updates.check();
        EXPECT_EQ(made, 0);
    }
    ASSERT_TRUE(waitIdle(*session));
    // Two allowed checks share one controller, so made is 1 while checks is 2. The two earlier
    // refusals happened before a controller existed, which is why its own refusal count is still
    // 0.
    updates.check();
    updates.check();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(checks, 2);
    EXPECT_EQ(refusals, 0);

    // An install relaunches at once when idle.
    int relaunched = 0;
    controller->install([&] { ++relaunched; });
    EXPECT_EQ(relaunched, 1);
}

}  // namespace
}  // namespace pallisto::app
