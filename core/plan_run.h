// The plan stage: check the folders and options, read the manifest, build and write plan.csv.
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
    std::vector<std::string> exclude{};           // root mode only
    std::optional<std::int64_t> olderThanDays{};  // root mode only
    TimePoint now = std::chrono::system_clock::now();
    DeviceOf deviceOf = VolumeCheck::device;
};

namespace Workflow {

// Runs the checks in order; the first failure ends the run and nothing is written. The work
// folder's lock is held while an existing plan may be replaced, and released on every path.
PlanResult plan(const PlanRequest& request);

}  // namespace Workflow

}  // namespace pallisto
