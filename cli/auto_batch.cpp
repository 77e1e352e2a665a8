/*
 * Runs the automatic tidy of one source folder and turns its outcome into printed lines and an
 * exit status. A single batch finds the source's watch folder, checks the request, lets the core
 * do the work and reports. The repeating form runs such batches while the last one succeeded and
 * named a moment at which a kept item will have settled, and waits in between through a function
 * of the caller's. A stop request is shared by the whole process, so it ends the waiting as well
 * as a running batch.
 */
#include "cli/auto_batch.h"

#include <thread>

#include "cli/exit_code.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "core/notes.h"
#include "core/paths.h"
#include "core/plan_run.h"

namespace pallisto::cli {

namespace {

// Rounds of waiting for items to settle after the first batch.
constexpr int settleRounds = 5;

// A policy, when set, takes precedence over the note.
std::string keptReason(const AutoKeptRow& row) {
    if (row.policy) return std::string(english(*row.policy));
    return std::string(SkipNote::reasonOf(row.note));
}

// The lines of a batch, and its exit status. The one place every batch's outcome passes, for
// a notification to be sent from too.
int reportBatch(const AutoTidyResult& result, const std::string& work, Console& console) {
    // Kept items are listed whatever the outcome, so they also appear above "Nothing to move."
    for (const AutoKeptRow& row : result.kept)
        console.line("Kept in place: " + std::string(lastComponent(row.source)) + " (" +
                     keptReason(row) + ")");
    const std::string out = " --out " + work;
    switch (result.outcome) {
        case AutoTidyOutcome::nothingToMove:
            console.line("Nothing to move.");
            return ExitCode::ok;
        case AutoTidyOutcome::moved:
            console.line("Moved " + std::to_string(result.moved) +
                         (result.moved == 1 ? " item (" : " items (") + byteText(result.bytes) +
                         "), verified, finished: " + result.archivedLog.value_or("-"));
            return ExitCode::ok;
        case AutoTidyOutcome::verifyFailed:
            // Dereferences the verify result unchecked: the core must fill it in whenever it
            // reports this outcome.
            for (const std::string& line : result.verify->summaryLines()) console.line(line);
            console.error(result.note + ".\nFurther batches do nothing until you have looked: " +
                          std::string(toolName) + " verify" + out + " shows the trouble; then " +
                          std::string(toolName) + " finish" + out + " or " + std::string(toolName) +
                          " undo" + out + ".");
            return ExitCode::trouble;
        case AutoTidyOutcome::waitingForUser:
            console.error("an earlier batch stopped on trouble (" + result.note +
                          "); nothing is done until its run is finished or undone (" +
                          std::string(toolName) + " finish" + out + " or " + std::string(toolName) +
                          " undo" + out + ").");
            return ExitCode::trouble;
        case AutoTidyOutcome::workFolderBusy:
            console.line("The watch folder " + work +
                         " is in use by another run; this batch waits for the next change.");
            return ExitCode::ok;
    }
    // The switch has no default, so that compilers can warn about an outcome without a case; a
    // value that matches none ends here as a failure.
    return ExitCode::failure;
}

}  // namespace

// The order matters: the request is checked before the watch folder is made, so options that are
// refused with an exception leave no folder behind.
int runAutoBatch(const WatchOptions& options, Console& console, AutoTidyResult* out) {
    // Once per process: installing again would forget a stop asked for between batches.
    static const bool installed = (Interrupt::install(), true);
    (void)installed;
    const std::string work = Watch::folderFor(canonicalURL(options.source));
    const PlanFolders folders = Workflow::checkPlanRequest(Watch::planRequest(options, work));
    Watch::ensureFolder(work);
    // Never drawn; it exists because interruptibleControl() takes a progress line.
    ProgressLine quiet(console, false, "Tidy", "items");
    // Source and destination come from the checked folders, not from the options as typed. With
    // root set, no destination is passed.
    const AutoTidyResult result = Workflow::tidyAutomatically(AutoTidyRequest{
        .source = folders.source,
        .dest = options.root ? std::nullopt : std::optional<std::string>(folders.destRoot),
        .root = options.root,
        .exclude = options.exclude,
        .olderThanDays = options.olderThanDays,
        .workFolder = work,
        .settle = options.settle,
        .control = interruptibleControl(quiet),
    });
    // Stored before reporting, for runAutoBatches() to read settledAt. When the batch throws, the
    // caller's result stays untouched.
    if (out) *out = result;
    return reportBatch(result, work, console);
}

// Runs at most six batches, the first and five settle rounds. Any status other than ok ends the
// loop at once, so trouble is returned and not covered by a later batch.
int runAutoBatches(const WatchOptions& options, Console& console, const WaitUntil& wait) {
    AutoTidyResult result;
    int status = runAutoBatch(options, console, &result);
    for (int round = 0; round < settleRounds && status == ExitCode::ok && result.settledAt;
         ++round) {
        // Just past the moment, so that the item is older than the settle time by then.
        if (!wait(*result.settledAt + std::chrono::milliseconds(200))) return ExitCode::interrupted;
        // Overwrites the same result, so the loop condition looks at the settle moment of the
        // newest batch.
        status = runAutoBatch(options, console, &result);
    }
    return status;
}

// Sleeps at most a second at a time: a wait of 2.5 seconds takes steps of about 1, 1 and 0.5. The
// time left is worked out anew in each step, so a changed system clock is followed.
bool sleepUntil(TimePoint moment) {
    while (std::chrono::system_clock::now() < moment) {
        if (Interrupt::requested()) return false;
        const auto left = moment - std::chrono::system_clock::now();
        // The type is spelled out because std::min needs both durations alike. If the moment
        // passes after the loop test, the time left is negative and sleep_for returns at once.
        std::this_thread::sleep_for(
            std::min<std::chrono::system_clock::duration>(left, std::chrono::seconds(1)));
    }
    // Catches a stop asked for during the last step, or before a moment that had already passed.
    return !Interrupt::requested();
}

}  // namespace pallisto::cli
