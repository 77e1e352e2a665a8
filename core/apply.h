// Apply: prepare (lock, load, validate) and execute (move, log, report) a plan.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. The preparation takes the work-folder lock; a second lock on a folder already
// locked, in this process or another, is refused with runAlreadyOpen. A PreparedApply may be moved
// to another thread and executed there; one thread at a time may use it. RunControl is called only
// on the thread running the call. The sys() table must not change while any call runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/plan_rows.h"
#include "core/records.h"
#include "core/volume_check.h"
#include "core/work_folder.h"

namespace pallisto {

struct PrepareApplyRequest {
    std::optional<std::string> planURL{};      // default: plan.csv in the work folder
    std::optional<std::string> manifestURL{};  // default: manifest.csv in the work folder
    std::optional<std::string> outDir{};       // default: Workflow::defaultOutDirectory()
    bool resume = false;
    DeviceOf deviceOf = VolumeCheck::device;
    // Asked between the rows being validated.
    RunControl control = RunControl::none();
};

struct RuleCount {
    PlanRule rule;
    std::int64_t count;
    friend bool operator==(const RuleCount&, const RuleCount&) = default;
};

// The figures of a prepared apply that a confirmation shows; a plain value a screen may keep.
struct ApplySummary {
    std::int64_t moves = 0;
    std::int64_t bytes = 0;
    std::vector<RuleCount> rules;  // as PreparedApply::ruleCounts
    std::int64_t alreadyDone = 0;
    std::int64_t recovered = 0;
    std::int64_t skippedRows = 0;
    bool truncatedTail = false;
    friend bool operator==(const ApplySummary&, const ApplySummary&) = default;
};

// The confirmation's lines in English, one function of every field (the application writes the
// same fields in its interface language, app/model/texts.h).
std::vector<std::string> summaryLines(const ApplySummary& summary);

class PreparedApply;
struct ApplyResult;

// Declared ahead so the prepared value can name them as its only writers; described below.
namespace Workflow {
PreparedApply prepareApply(const PrepareApplyRequest& request);
ApplyResult executeApply(PreparedApply&& prepared, const RunControl& control);
}  // namespace Workflow

// Exactly what an apply will do. Holds the work-folder lock from preparation until it is
// executed or destroyed; move-only, executed at most once. Only the core fills it, so the rows
// cannot change under the lock; a default value holds nothing.
class PreparedApply {
  public:
    PreparedApply() = default;

    // The rows still to move, in order; kept compactly, so each is written out when read.
    std::vector<PlanEntry> rows() const { return rows_.entries(); }
    // Moved earlier without being logged: logged, not moved.
    const std::vector<PlanEntry>& recovered() const { return recovered_; }
    std::int64_t alreadyDone() const { return alreadyDone_; }
    std::int64_t skippedRows() const { return skippedRows_; }
    const std::string& logURL() const { return logURL_; }
    bool truncatedTail() const { return truncatedTail_; }
    bool appendToExistingLog() const { return appendToExistingLog_; }
    bool rootMode() const { return rootMode_; }
    bool holdsLock() const { return lock_.has_value(); }

    std::int64_t totalBytes() const;
    // Rows per rule in the order credential, duplicate, folder, byExtension, other; rules
    // without rows are left out.
    std::vector<RuleCount> ruleCounts() const;
    std::int64_t recoveredCount() const { return static_cast<std::int64_t>(recovered_.size()); }
    std::int64_t moveCount() const { return static_cast<std::int64_t>(rows_.size()); }
    bool hasWork() const { return !rows_.empty() || !recovered_.empty(); }
    ApplySummary summary() const;
    // The lines the confirmation shows: summaryLines(summary()).
    std::vector<std::string> summaryLines() const;

  private:
    friend PreparedApply Workflow::prepareApply(const PrepareApplyRequest& request);
    friend ApplyResult Workflow::executeApply(PreparedApply&& prepared, const RunControl& control);

    PlanRows rows_;
    std::vector<PlanEntry> recovered_;
    std::int64_t alreadyDone_ = 0;
    std::int64_t skippedRows_ = 0;
    std::string logURL_;
    bool truncatedTail_ = false;
    bool appendToExistingLog_ = false;
    std::optional<WorkFolderLock> lock_;
    bool rootMode_ = false;
};

struct ApplyResult {
    std::int64_t moved = 0;
    std::int64_t recovered = 0;
    std::int64_t bytes = 0;
    bool cancelled = false;
    // Sources not moved because they were still being written; they stay planned.
    std::vector<std::string> stillBeingWritten{};
    friend bool operator==(const ApplyResult&, const ApplyResult&) = default;
};

namespace Workflow {

// Takes the work-folder lock, loads plan and manifest (and the log when resuming) and
// validates. Throws PallistoError (runAlreadyOpen, lockFailed, logExists, planMissing,
// manifestMissing, the decoders' errors, validationFailed, cancelled); the lock is released on
// every failure.
PreparedApply prepareApply(const PrepareApplyRequest& request);

// Logs the recovered rows, then moves and logs the rows one by one, honouring cancellation
// between rows. The lock is released on every way out. Throws PallistoError (logExists,
// logWriteFailed, moveFailed, reservedFolderNotDirectory) or a system error for folders.
ApplyResult executeApply(PreparedApply&& prepared, const RunControl& control = RunControl::none());

}  // namespace Workflow

namespace Confirmation {
// True when the typed text, trimmed of white space and line breaks at both ends, is exactly
// the decimal text of `expected`.
bool matches(const std::optional<std::string>& typed, std::int64_t expected);
}  // namespace Confirmation

}  // namespace pallisto
