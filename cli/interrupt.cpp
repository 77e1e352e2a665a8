/*
 * Turns SIGINT and SIGTERM into one atomic flag for other code to poll. install also clears the
 * flag, so calling it again forgets an earlier stop.
 */
#include "cli/interrupt.h"

#include <signal.h>

#include <atomic>

namespace pallisto::cli::Interrupt {

namespace {

std::atomic<bool> stopRequested{false};
// A signal handler may touch an atomic only if it is lock-free.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onSignal(int) {
    stopRequested.store(true);
}

}  // namespace

void install() {
    stopRequested.store(false);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool requested() {
    return stopRequested.load();
}

}  // namespace pallisto::cli::Interrupt
