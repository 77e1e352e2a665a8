#include "app/model/background.h"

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

}  // namespace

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
