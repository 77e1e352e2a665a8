// Verify: reconciles the manifest, the move log and the disk after a run, hashes every moved
// file again, and writes the findings to "verify-report.csv". Changes nothing else.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. Verify takes the work-folder lock for its whole run; a second lock on a folder
// already locked, in this process or another, is refused with runAlreadyOpen. It hashes on worker
// threads of its own; RunControl is called only on the calling thread. The sys() table must not
// change while any call runs.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pallisto {

// One fact found; the machine-readable side of a problem (declaration order).
enum class VerifyIssue {
    notInManifest,
    notAtDestination,
    goneEverywhere,
    extraInSource,
    sizeDiffers,
    logHashDiffers,
    hashDiffers,
    unreadable,
    kindDiffers,
    changedWhileRead,  // the file changed while it was hashed: no digest to compare
};

struct VerifyProblem {
    enum class Kind { missing, mismatch, extra };

    Kind kind = Kind::missing;
    std::string path;
    std::string detail;  // English
    std::vector<VerifyIssue> issues;

    friend bool operator==(const VerifyProblem&, const VerifyProblem&) = default;
};

// "missing", "mismatch", "extra".
std::string_view rawText(VerifyProblem::Kind kind);

struct VerifyResult {
    std::string reportURL;
    std::int64_t manifestEntries = 0;
    std::int64_t loggedMoves = 0;  // distinct item names in the log
    std::int64_t atDestination = 0;
    std::int64_t inSource = 0;
    std::int64_t hashedFiles = 0;
    std::vector<VerifyProblem> problems;

    std::int64_t missing() const;
    std::int64_t mismatches() const;
    std::int64_t extras() const;
    // Missing items or mismatches; extras alone do not fail a verify.
    bool failed() const { return missing() + mismatches() > 0; }
    bool reconciles() const { return atDestination + inSource == manifestEntries; }
    // The nine lines of the human-readable summary.
    std::vector<std::string> summaryLines() const;
};

struct VerifyRequest {
    std::optional<std::string> manifestURL =
        std::nullopt;                                  // default: "manifest.csv" in the work folder
    std::optional<std::string> logURL = std::nullopt;  // default: "moves.log" in the work folder
    std::optional<std::string> outDir = std::nullopt;  // default: the default work folder
    RunControl control = RunControl::none();
};

namespace Workflow {

// Refuses a manifest or log, or a folder holding one, that another user owns or others may
// write (foreignWorkFolder, sharedWorkFolder), before the lock. Holds the work-folder lock
// throughout. Calls control.isCancelled and control.progress before each manifest entry, on
// the calling thread. Throws PallistoError (runAlreadyOpen, manifestMissing, manifestInvalid,
// logMissing, logInvalid, outputInsideSource, cancelled) or
// a system error when the report cannot be written.
VerifyResult verify(const VerifyRequest& request);

}  // namespace Workflow

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, VerifyIssue value);
std::ostream& operator<<(std::ostream& out, VerifyProblem::Kind value);

}  // namespace pallisto
