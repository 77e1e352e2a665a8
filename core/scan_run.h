// The scan: the plan's checks, the inventory and the plan, composed once for both front ends.
//
// Threads: as for inventory and plan (inventory.h, plan_run.h); the call may run on any thread,
// and RunControl is called only on the calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/records.h"
#include "core/still_writing.h"
#include "core/volume_check.h"

namespace pallisto {

struct ScanRequest {
    std::string source{};
    std::optional<std::string> dest{};    // required in normal mode; in root mode absent or source
    std::optional<std::string> outDir{};  // absent: the default work folder
    bool root = false;
    std::vector<std::string> exclude{};           // root mode only
    std::optional<std::int64_t> olderThanDays{};  // root mode only
    // Cancels and reports the inventory's walk; the plan, once started, runs to its end.
    RunControl control = RunControl::none();
    unsigned workers = 0;                      // hashing threads; as for InventoryRequest
    std::optional<unsigned> listingThreads{};  // as for InventoryRequest
    bool rehash = false;                       // read every file, ignoring the digest cache
    std::int64_t (*clock)() = nullptr;         // the digest cache's clock; null: the system's
    // Items changed less than this before the walk are left for a later scan; zero: off.
    std::chrono::seconds settle = StillWriting::defaultSettle;
    // The plan's clock, read when the plan starts (the age filter counts from then); none: now.
    std::optional<TimePoint> now{};
    DeviceOf deviceOf = VolumeCheck::device;
    // Called on the calling thread once the manifest is written, before the plan starts (a
    // front end reports the inventory at once, as a plan failure must not hide it); may be null.
    std::function<void(const InventoryResult&)> inventoryDone{};
};

struct ScanOutcome {
    InventoryResult inventory;
    PlanResult plan;  // with its rows, as written to plan.csv
};

namespace Workflow {

// Checks the request as the plan would (checkPlanRequest) before anything is read, so a plan
// that would be refused is refused before the source is hashed and the manifest replaced; then
// replaces the manifest (the work folder checked against the destination root too) and the
// plan. Throws the first failure; what an earlier step wrote stays.
ScanOutcome scan(const ScanRequest& request);

}  // namespace Workflow

}  // namespace pallisto
