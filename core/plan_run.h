// The plan stage: check the folders and options, read the manifest, build and write plan.csv.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. A replacing plan takes the work-folder lock; a second lock on a folder already
// locked, in this process or another, is refused with runAlreadyOpen. checkPlanRequest takes no
// lock. The sys() table must not change while any call runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/volume_check.h"

namespace pallisto {

struct PlanRequest {
    std::string source{};
    std::optional<std::string> dest{};    // required in normal mode; in root mode absent or source
    std::optional<std::string> outDir{};  // absent: the default work folder
    bool replace = false;
    bool root = false;
    std::vector<std::string> exclude{};  // root mode only
    // Root mode only. Any 64-bit count, never narrowed by a front end: a count beyond the clock's
    // range keeps every item in place, a negative one lets every item move (isNewerThan).
    std::optional<std::int64_t> olderThanDays{};
    TimePoint now = std::chrono::system_clock::now();
    DeviceOf deviceOf = VolumeCheck::device;
    // Whether the result holds the rows; without them a plan of any size is written a row at
    // a time.
    bool keepRows = true;
};

// The folders of a plan request, resolved and checked.
struct PlanFolders {
    std::string source;    // symbolic links resolved
    std::string destRoot;  // the source itself in root mode
    std::string work;      // the work folder
};

namespace Workflow {

// The plan run's checks of its request that need neither the manifest nor the lock, in the plan
// run's order: the options against the mode, the source folder, the destination (required and
// outside the source; in root mode absent or the source itself), the reserved folders (root
// mode), the work folder outside the source, and one volume for source and destination. Throws
// the error the plan run would throw; changes nothing. The plan run starts with it, and a front
// end calls it before a scan, so a plan that would be refused is refused before the source is
// hashed.
PlanFolders checkPlanRequest(const PlanRequest& request);

// Runs the checks in order; the first failure ends the run and nothing is written. The work
// folder's lock is held while an existing plan may be replaced, and released on every path.
PlanResult plan(const PlanRequest& request);

}  // namespace Workflow

}  // namespace pallisto
