#include "app/model/background.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <deque>

namespace pallisto::app {

namespace {

std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}

TaskHook& hookSlot() {
    static TaskHook hook;
    return hook;
}

// The jobs tasks hand to the main thread. Lives on the main thread and is never deleted, so a
// task that ends after everything else still has somewhere to post (its jobs then never run).
class MainThreadJobs : public QObject {
  public:
    void post(std::function<void()> job) {
        bool wake = false;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            wake = jobs_.empty();
            jobs_.push_back(std::move(job));
        }
        // One wake-up serves every job queued before it runs.
        if (wake) QCoreApplication::postEvent(this, new QEvent(wakeEvent()));
    }

  protected:
    // The wake-up is the only event of a user type this object receives.
    void customEvent(QEvent*) override { runJobs(); }

  private:
    static QEvent::Type wakeEvent() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    void runJobs() {
        std::deque<std::function<void()>> ready;
        {
            const std::lock_guard<std::mutex> hold(lock_);
            ready.swap(jobs_);
        }
        for (std::function<void()>& job : ready) job();
    }

    std::mutex lock_;
    std::deque<std::function<void()>> jobs_;
};

MainThreadJobs& mainThreadJobs() {
    static MainThreadJobs* const jobs = new MainThreadJobs;
    return *jobs;
}

}  // namespace

void prepareMainThreadJobs() {
    mainThreadJobs();
}

void postToMainThread(std::function<void()> job) {
    mainThreadJobs().post(std::move(job));
}

void setTaskHook(TaskHook hook) {
    const std::lock_guard<std::mutex> hold(hookLock());
    hookSlot() = std::move(hook);
}

void runTaskHook(TaskPoint point) {
    TaskHook hook;
    {
        const std::lock_guard<std::mutex> hold(hookLock());
        hook = hookSlot();
    }
    if (hook) hook(point);
}

}  // namespace pallisto::app
