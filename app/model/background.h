// How the session runs its long work: the cancel boxes shared with a task, and one helper that
// runs a task on the global thread pool and brings its progress and outcome back to the main
// thread, where they are dropped when the object they were meant for is gone.
#pragma once

#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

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
class RunCancelBox : public RaisableFlag {};
// One validation's cancel flag: raised when its rows are no longer shown, or on quit.
class CheckCancelBox : public RaisableFlag {};

// Lets a progress report through when `interval` has passed on the steady clock since the
// last one let through; the first always goes. Used by the one thread that reports progress.
class ProgressThrottle {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit ProgressThrottle(std::chrono::milliseconds interval,
                              Clock clock = &std::chrono::steady_clock::now)
        : interval_(interval), clock_(std::move(clock)) {}

    // Whether a report made now goes out; when it does, the interval starts again.
    bool due() {
        const std::chrono::steady_clock::time_point now = clock_();
        if (last_ && now - *last_ < interval_) return false;
        last_ = now;
        return true;
    }

  private:
    std::chrono::milliseconds interval_;
    Clock clock_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// The points where a task is about to make its core call; `check` is the review's validation.
enum class TaskPoint { scan, prepareApply, apply, verify, prepareUndo, undo, check };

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

// Runs `job()` on the main thread if `context` still exists then. Callable from any thread;
// the pointer is copied here and tested only on the main thread.
template <typename Job>
void postWhileAlive(const QPointer<QObject>& context, Job job) {
    postToMainThread([context, job = std::move(job)]() mutable {
        if (!context.isNull()) job();
    });
}

// Runs `work()` on the global thread pool, after the test hook for `point`. Its outcome goes to
// `done(outcome)` on the main thread, or is dropped (freeing what it owns, such as a prepared
// value's lock) when `context` is gone by then. `work` must hold copies only.
template <typename Work, typename Done>
void runTask(QObject* context, TaskPoint point, Work work, Done done) {
    using Value = std::invoke_result_t<Work&>;
    prepareMainThreadJobs();
    const QPointer<QObject> guard(context);
    auto task = [guard, point, work = std::move(work), done = std::move(done)]() mutable {
        auto outcome = std::make_shared<Outcome<Value>>();
        try {
            runTaskHook(point);
            outcome->value.emplace(work());
        } catch (...) {
            outcome->failure = Failure::capture(std::current_exception());
        }
        postWhileAlive(guard, [outcome, done]() mutable { done(std::move(*outcome)); });
    };
    // The future is not needed: the outcome comes back through postWhileAlive.
    static_cast<void>(QtConcurrent::run(QThreadPool::globalInstance(), std::move(task)));
}

}  // namespace pallisto::app
