// Shared pieces of the session's flow tests: real folders and settings, a gate that holds a
// background task at its core call, and waiting for the session on the event loop.
#pragma once

#include <QTest>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/model/background.h"
#include "app/model/session_model.h"
#include "core/move_log.h"
#include "core/work_folder.h"
#include "tests/app/support/app_fixture.h"

namespace pallisto::app::testing {

using pallisto::testing::ScopedEnv;
using pallisto::testing::TempDir;
using pallisto::testing::TempSettings;

// The kill test's child: "--session-child" then apply or undo, the settings file, and for an
// apply the source and the work folder. Prints one line once its task runs.
inline constexpr const char* childFlag = "--session-child";
int runSessionChild(const QStringList& arguments);

// Holds every task that reaches `point` until opened (or the gate ends).
class TaskGate {
  public:
    explicit TaskGate(TaskPoint point) : state_(std::make_shared<State>()) {
        setTaskHook([state = state_, point](TaskPoint reached) {
            if (reached != point) return;
            std::unique_lock<std::mutex> hold(state->lock);
            ++state->arrived;
            state->changed.notify_all();
            state->changed.wait(hold, [&] { return state->open; });
        });
    }
    ~TaskGate() {
        open();
        setTaskHook({});
    }
    TaskGate(const TaskGate&) = delete;
    TaskGate& operator=(const TaskGate&) = delete;

    // True once a task waits at the gate.
    bool waitArrived() {
        std::unique_lock<std::mutex> hold(state_->lock);
        return state_->changed.wait_for(hold, std::chrono::seconds(30),
                                        [&] { return state_->arrived > 0; });
    }
    void open() {
        const std::lock_guard<std::mutex> hold(state_->lock);
        state_->open = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        int arrived = 0;
        bool open = false;
    };
    std::shared_ptr<State> state_;
};

// Runs the event loop until the session has no task running, the review's check included.
inline bool waitIdle(const SessionModel& session, int timeoutMs = 60000) {
    return QTest::qWaitFor([&] { return !session.isWorking(); }, timeoutMs);
}

// Lets the pool's tasks end and delivers what they posted.
inline void drainTasks() {
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
}

inline QString keyText(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

class SessionFlowTest : public ::testing::Test {
  protected:
    SessionFlowTest() : xdg_("XDG_DATA_HOME", data_.path()) {}
    ~SessionFlowTest() override { drainTasks(); }

    // A source folder with three files.
    std::string makeSource(const std::string& name = "src") {
        const std::string source = dirs_ / name;
        pallisto::testing::makeDirs(source);
        pallisto::testing::writeFile(source + "/report.pdf", "pdf");
        pallisto::testing::writeFile(source + "/song.mp3", "mp3 data");
        pallisto::testing::writeFile(source + "/notes.txt", "notes");
        return source;
    }

    // A session with the source, root mode or a destination, and its own work folder.
    std::unique_ptr<SessionModel> makeSession(const std::string& source,
                                              const std::optional<std::string>& dest = {}) {
        // The fixtures' files are fresh: the scans leave the settle time off.
        temp_.settings().setValue(QStringLiteral("scan.settle"), QStringLiteral("0"));
        auto session = std::make_unique<SessionModel>(temp_.settings());
        pallisto::testing::makeDirs(work());
        session->acceptDroppedFolder(work(), FolderRole::work);
        session->acceptDroppedFolder(source, FolderRole::source);
        if (dest) {
            session->setRootMode(false);
            session->acceptDroppedFolder(*dest, FolderRole::destination);
        }
        return session;
    }

    // Scans and waits for the outcome; false when the scan did not start or end.
    bool scan(SessionModel& session) {
        if (!session.setup().canScan()) return false;
        session.setup().startScan();
        return waitIdle(session);
    }

    // A source folder with `count` small files.
    std::string makeManySource(const std::string& name, int count) {
        const std::string source = dirs_ / name;
        pallisto::testing::makeDirs(source);
        for (int i = 0; i < count; ++i) {
            pallisto::testing::writeFile(source + "/f" + std::to_string(i) + ".txt",
                                         "file " + std::to_string(i));
        }
        return source;
    }

    // Prepares an apply once the review's check has ended and waits for it; false when
    // nothing was prepared.
    static bool prepare(SessionModel& session) {
        if (!waitIdle(session)) return false;
        session.run().prepareApply();
        return waitIdle(session) && session.run().preparedApply() != nullptr;
    }

    // Confirms the prepared apply with its move count and waits for the apply to end.
    static bool confirm(SessionModel& session) {
        if (!session.run().preparedApply()) return false;
        session.run().confirmApply(QString::number(session.run().preparedApply()->moveCount()));
        return waitIdle(session);
    }

    // Scan, prepare and apply everything.
    bool scanAndApply(SessionModel& session) {
        return scan(session) && prepare(session) && confirm(session) && session.run().applyResult();
    }

    static bool verify(SessionModel& session) {
        session.run().startVerify();
        return waitIdle(session) && session.run().verifyResult();
    }

    // Prepares the undo of the open log or an earlier run, confirms it and waits.
    static bool undo(SessionModel& session, const std::optional<ArchivedRun>& run = {}) {
        session.run().prepareUndo(run);
        if (!waitIdle(session) || !session.run().preparedUndo()) return false;
        session.run().confirmUndo(QString::number(session.run().preparedUndo()->count()));
        return waitIdle(session) && session.run().undoResult();
    }

    // Applies, verifies and finishes a run in its own session; the run as listed afterwards.
    ArchivedRun finishRun(std::unique_ptr<SessionModel> session) {
        EXPECT_TRUE(scanAndApply(*session));
        EXPECT_TRUE(verify(*session));
        session->run().finish();
        EXPECT_FALSE(session->earlierRuns().empty());
        return session->earlierRuns().empty() ? ArchivedRun{} : session->earlierRuns().front();
    }

    std::string work() const { return dirs_ / "work"; }
    std::string workFile(std::string_view name) const { return work() + "/" + std::string(name); }

    TempDir data_;
    ScopedEnv xdg_;
    TempDir dirs_;
    TempSettings temp_;
};

}  // namespace pallisto::app::testing
