// One automatic batch, start to end with nothing typed: inventory, plan, the automatic policy
// as review edits, apply, verify and finish, in the source's own watch folder. Each batch is
// a complete run: logged before every move, verified, archived and undoable as any other.
//
// Threads: may run on any thread; batches of different watch folders may run at the same time.
// Each stage takes the watch folder's lock as it does in a manual run; a lock held elsewhere
// ends the batch (workFolderBusy) rather than waiting for it. The sys() table must not change
// while a batch runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/auto_policy.h"
#include "core/records.h"
#include "core/verify.h"
#include "core/volume_check.h"

namespace pallisto {

struct AutoTidyRequest {
    std::string source{};
    std::optional<std::string> dest{};  // absent in root mode
    bool root = false;
    std::vector<std::string> exclude{};
    std::optional<std::int64_t> olderThanDays{};
    std::string workFolder{};  // the source's watch folder, existing (Watch::ensureFolder)
    std::chrono::seconds settle{120};
    TimePoint now = std::chrono::system_clock::now();
    DeviceOf deviceOf = VolumeCheck::device;
    RunControl control = RunControl::none();
};

enum class AutoTidyOutcome {
    nothingToMove,   // no row left to move: the batch's files are removed again
    moved,           // moved, verified and finished
    verifyFailed,    // moved, but verify found trouble: the run is left open and marked
    waitingForUser,  // an earlier batch's trouble is not looked at yet: nothing done
    workFolderBusy,  // the watch folder is locked by another run: nothing more done
};

// A row left in place and why: the policy's reason, or the planner's note for a row it
// skipped itself.
struct AutoKeptRow {
    std::string source;
    std::optional<AutoKeep> policy;
    std::string note;
};

struct AutoTidyResult {
    AutoTidyOutcome outcome = AutoTidyOutcome::nothingToMove;
    bool resumed = false;  // an open run of an interrupted batch was continued first
    std::int64_t moved = 0;
    std::int64_t bytes = 0;
    std::vector<AutoKeptRow> kept;
    std::optional<std::string> archivedLog;
    std::optional<VerifyResult> verify;
    // When the first item kept for settling will have settled: the moment to run again.
    std::optional<TimePoint> settledAt;
    std::string note;  // waitingForUser: the marker's note
};

namespace Workflow {

// Runs one batch. With an open run in the watch folder: waits for the user when a batch marked
// it (waitingForUser), otherwise resumes it to its end first. A verify that fails marks the
// watch folder (Watch::attention) and leaves the run open; the mark is cleared by the first
// batch that finds the run finished or undone. Throws the stages' errors other than a held
// lock; a failure between stages leaves what a manual run would, for the next batch to resume.
AutoTidyResult tidyAutomatically(const AutoTidyRequest& request);

}  // namespace Workflow

std::ostream& operator<<(std::ostream& out, AutoTidyOutcome value);

}  // namespace pallisto
