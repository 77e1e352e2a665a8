// The automatic batch as the tidy, watch run-batch and watch run commands share it: one batch
// through the core, its lines printed, its exit status; and the rounds that follow items still
// settling.
#pragma once

#include <functional>

#include "cli/console.h"
#include "core/auto_tidy.h"
#include "core/watch_folder.h"

namespace pallisto::cli {

// Checks the options as a plan would (before anything is hashed), makes the source's watch
// folder, runs one batch and prints it. Returns the exit status: 0 moved, nothing to move or
// the watch folder busy; 1 trouble (verify failed, or waiting for the user to look); 130
// stopped. Failures are thrown.
int runAutoBatch(const WatchOptions& options, Console& console, AutoTidyResult* result = nullptr);

// Waits until `moment` or until a stop is asked for; false when stopped.
using WaitUntil = std::function<bool(TimePoint moment)>;
// Runs batches until none is left waiting for an item to settle (a few rounds at most, so a
// file rewritten without end cannot hold the service): each round that kept an item for its
// settle time waits with `wait` until it has settled and runs again. The last batch's status.
int runAutoBatches(const WatchOptions& options, Console& console, const WaitUntil& wait);

// Waits on the clock in short steps, so that a stop is seen.
bool sleepUntil(TimePoint moment);

}  // namespace pallisto::cli
