// The inventory and plan stages as the inventory, plan and scan commands share them: each a
// validated configuration built from the typed arguments, and a run that prints its result.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/console.h"
#include "core/plan_run.h"
#include "core/still_writing.h"

namespace pallisto::cli {

struct InventoryConfig {
    std::string source;
    std::optional<std::string> outDir;
    bool replace = false;
    bool root = false;
    std::vector<std::string> exclude;
    bool progress = false;
    std::vector<std::string> destinationRoots{};  // known to scan, checked against the work folder
    std::chrono::seconds settle = StillWriting::defaultSettle;
    bool anyway = false;
    bool rehash = false;
};

// A source the tool will not tidy (a system folder, or a risky one without --anyway): said
// plainly, exit status 2, nothing done.
class RefusedSource : public UsageError {
  public:
    using UsageError::UsageError;
};
// Throws RefusedSource for the configuration's source when SetupCheck finds it risky.
void refuseRiskySource(const InventoryConfig& config);

struct PlanConfig {
    std::string source;
    std::optional<std::string> dest;
    std::optional<std::string> outDir;
    bool replace = false;
    bool root = false;
    std::vector<std::string> exclude;
    std::optional<std::int64_t> olderThanDays;
};

InventoryConfig inventoryConfig(const TypedArguments& arguments, const Console& console);
PlanConfig planConfig(const TypedArguments& arguments);

// The core's request for a plan configuration, dated now.
PlanRequest planRequest(const PlanConfig& config);

// Runs the stage through the core and prints its lines. Failures are thrown.
void runInventory(const InventoryConfig& config, Console& console);
void runPlan(const PlanConfig& config, Console& console);
// The lines a finished stage prints, for the runs above and the scan.
void printInventory(const InventoryResult& result, const InventoryConfig& config, Console& console);
void printPlan(const PlanResult& result, Console& console);

}  // namespace pallisto::cli
