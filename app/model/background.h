// How the session runs its long work: the cancel boxes shared with a task, and one helper that
// runs a task on the global thread pool and brings its progress and outcome back to the main
// thread, where they are dropped when the session is gone.
#pragma once

#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "app/model/session_model.h"
#include "app/model/session_types.h"

namespace pallisto::app {

// A flag the main thread raises and a task's cancellation test reads, both under the lock.
class RaisableFlag {
  public:
    void raise() {
        const std::lock_guard<std::mutex> hold(lock_);
        flag_ = true;
    }
    bool isRaised() const {
        const std::lock_guard<std::mutex> hold(lock_);
        return flag_;
    }

  private:
    mutable std::mutex lock_;
    bool flag_ = false;
};

// One scan's cancel flag.
class CancelBox : public RaisableFlag {};
// One apply's or verify's stop flag.
class SessionModel::RunCancelBox : public RaisableFlag {};

// The points where a task is about to make its core call.
enum class TaskPoint { scan, prepareApply, apply, verify, prepareUndo, undo };

// For tests: called by every task on its own thread just before its core call, so a test can
// hold a task at a known point. Set it only while no task runs; an empty hook removes it.
using TaskHook = std::function<void(TaskPoint)>;
void setTaskHook(TaskHook hook);
void runTaskHook(TaskPoint point);

// What a task ended with: its value, or the failure it threw.
template <typename Value>
struct Outcome {
    std::optional<Value> value;
    std::optional<Failure> failure;
};

// Queues `job` for the main thread, which runs it soon from its event loop; jobs posted by one
// thread run in the order posted. The hand-over goes through a std::mutex, so that the
// sanitizers see it; the main thread is woken by a queued call. Callable from any thread once
// prepareMainThreadJobs() has run on the main thread.
void postToMainThread(std::function<void()> job);
// Makes the main thread's job queue; called by runTask before it starts a task.
void prepareMainThreadJobs();

// Runs `job(session)` on the main thread if the session still exists then. Callable from any
// thread; the pointer is copied here and tested only on the main thread.
template <typename Job>
void postToSession(const QPointer<SessionModel>& session, Job job) {
    postToMainThread([session, job = std::move(job)]() mutable {
        if (SessionModel* alive = session.data()) job(*alive);
    });
}

// Runs `work()` on the global thread pool, after the test hook for `point`. Its outcome goes to
// `done(session, outcome)` on the main thread, or is dropped (freeing what it owns, such as a
// prepared value's lock) when the session is gone by then. `work` must hold copies only.
template <typename Work, typename Done>
void runTask(SessionModel& session, TaskPoint point, Work work, Done done) {
    using Value = std::invoke_result_t<Work&>;
    prepareMainThreadJobs();
    const QPointer<SessionModel> guard(&session);
    auto task = [guard, point, work = std::move(work), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<Outcome<Value>>();
        try {
            runTaskHook(point);
            outcome->value.emplace(work());
        } catch (...) {
            outcome->failure = Failure::capture(std::current_exception());
        }
        postToSession(guard, [outcome, done](SessionModel& alive) mutable {
            done(alive, std::move(*outcome));
        });
    };
    // The future is not needed: the outcome comes back through postToSession.
    static_cast<void>(QtConcurrent::run(QThreadPool::globalInstance(), std::move(task)));
}

}  // namespace pallisto::app
