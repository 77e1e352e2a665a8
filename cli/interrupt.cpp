#include "cli/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cli/exit_code.h"

namespace pallisto::cli::Interrupt {

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<int> wake{-1};

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The signals come here, never to a handler: a thread blocked in the file system (a hung
// share) would not see a flag, and neither would the destructors that join it.
//
// Ending the process at the second signal, without unwinding, is safe by design: inventory
// writes its manifest to a temporary file and puts it in place only when complete, so nothing
// is lost; apply and undo log each move with an fsync before the next, and both pick up after
// a crash at any point (the next run finds the temporaries, the lock and the log as a killed
// run leaves them).
void* takeSignals(void*) {
    const sigset_t set = stopSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0) continue;
        if (stopRequested.exchange(true)) _exit(ExitCode::interrupted);
        const std::uint64_t one = 1;
        if (write(wake.load(), &one, sizeof one) < 0) {
            // A full counter is readable already.
        }
    }
    return nullptr;
}

// Where no thread can be started (a thread limit), a handler does the same: both calls are
// async-signal-safe.
extern "C" void onSignal(int) {
    if (stopRequested.exchange(true)) _exit(ExitCode::interrupted);
}

void useHandler() {
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

std::atomic<bool> handled{false};

}  // namespace

void install() {
    static std::once_flag started;
    std::call_once(started, [] {
        const sigset_t set = stopSignals();
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        wake.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (pthread_create(&thread, &attributes, takeSignals, nullptr) != 0) {
            useHandler();
            handled.store(true);
            pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        }
        pthread_attr_destroy(&attributes);
    });
    // The calling thread may be another than the first one's (in-process runs).
    const sigset_t set = stopSignals();
    if (!handled.load()) pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::uint64_t count = 0;
    while (read(wake.load(), &count, sizeof count) > 0) {
    }
    stopRequested.store(false);
}

bool requested() {
    return stopRequested.load();
}

int wakeFd() {
    return wake.load();
}

}  // namespace pallisto::cli::Interrupt
