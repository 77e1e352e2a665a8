// What state a work folder is in for the chosen folders, the open run's summary, archiving a
// finished run's log, and the earlier runs listed from their archived logs. Nothing here
// throws; unreadable files become states, reasons or absent values.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. Only archiveLog takes the work-folder lock (and gives up when it is held); the
// rest only reads, so it may run beside a run on the same folder. The sys() table must not change
// while any call runs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pallisto {

// Why a work folder's files do not fit the chosen folders (declaration order).
enum class UnrelatedReason {
    manifestUnreadable,
    previousWasInPlace,
    previousWasNotInPlace,
    itemsNotInFolder,
    logWithoutPlan,
    planUnreadable,
    differentSource,
    differentDestination,
    logUnreadable,
    logNotFromPlan,
};

std::string_view english(UnrelatedReason reason);

// The stage a work folder's files restore. Payload fields hold meaning only for their case;
// build values with the factories so that equality compares exactly the payload.
struct SessionState {
    enum class Case { planned, applied, unrelated, fresh, scanned };

    Case kind = Case::fresh;
    std::int64_t rows = 0;          // planned: rows in the plan file, skipped rows included
    std::int64_t logged = 0;        // applied: distinct source paths in the log
    std::int64_t plannedMoves = 0;  // applied: plan rows whose rule is not skipped
    UnrelatedReason reason = UnrelatedReason::manifestUnreadable;  // unrelated

    static SessionState planned(std::int64_t rows);
    static SessionState applied(std::int64_t logged, std::int64_t planned);
    static SessionState unrelated(UnrelatedReason reason);
    static SessionState fresh();
    static SessionState scanned();

    friend bool operator==(const SessionState&, const SessionState&) = default;
};

// Summary of the open run in a work folder.
struct OpenRunInfo {
    std::optional<bool> rootMode;  // absent when the manifest cannot be read
    std::int64_t logged = 0;       // distinct source paths in the log
    // Distinct sources of the plan's non-skipped rows; absent when the plan cannot be read or
    // the log holds a source the plan does not.
    std::optional<std::int64_t> planned;

    bool isComplete() const { return planned && logged >= *planned; }
    friend bool operator==(const OpenRunInfo&, const OpenRunInfo&) = default;
};

// An earlier run, listed from its archived log; identified by the log's path.
struct ArchivedRun {
    std::string logURL;
    TimePoint date{};
    std::int64_t moves = 0;
    std::optional<std::string> sourceFolder;  // parent of the first entry's source
    // The root that every logged destination lies below, in a category or review folder.
    std::optional<std::string> destinationFolder;
    bool automatic = false;  // a batch of a watched source

    const std::string& id() const { return logURL; }
    friend bool operator==(const ArchivedRun&, const ArchivedRun&) = default;
};

struct InspectSessionRequest {
    std::string workFolder = {};
    std::string source = {};
    std::optional<std::string> destination = std::nullopt;
    bool root = false;
};

namespace Workflow {

// The first rule that applies decides; see the rules in session.cpp.
SessionState inspectSession(const InspectSessionRequest& request);
// Nothing when the work folder holds no open run.
std::optional<OpenRunInfo> openRunInfo(const std::string& folder);
// Archives the work folder's "moves.log" as a completed run, under the work-folder lock.
// Returns the archived log's location, or nothing when it could not (lock refused, no log).
std::optional<std::string> archiveLog(const std::string& folder);
// Completed runs archived in the work folder, newest first (equal dates: path descending),
// at most `limit`. A folder that does not exist has none; one that cannot be listed throws its
// system error.
std::vector<ArchivedRun> archivedRuns(const std::string& folder, std::int64_t limit);

}  // namespace Workflow

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, UnrelatedReason value);
std::ostream& operator<<(std::ostream& out, SessionState::Case value);

}  // namespace pallisto
