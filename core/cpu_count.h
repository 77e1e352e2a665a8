// How many CPUs this process may run on, for the default thread counts.
#pragma once

#include <optional>
#include <string_view>

namespace pallisto {

// The CPUs of the process's affinity mask (sched_getaffinity), lowered to the cgroup v2 quota
// (`cpu.max`, rounded up to whole CPUs) of its own cgroup and every cgroup above it. At least 1.
// Read through sys() on every call, so a changed affinity or quota counts from the next run on.
unsigned usableCpus();

// The CPUs a `cpu.max` text allows: "QUOTA PERIOD" in microseconds, rounded up; nothing for
// "max" (no quota) or a text that does not parse.
std::optional<unsigned> cpuQuota(std::string_view cpuMax);

}  // namespace pallisto
