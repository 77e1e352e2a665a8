/*
 * Runs a scan as one sequence: check the plan request, take the inventory, tell the caller, make
 * the plan. The check and the plan are given requests built by the same helper, so they differ at
 * most in their time.
 */
#include "core/scan_run.h"

#include "core/inventory.h"
#include "core/plan_run.h"

namespace pallisto {

namespace {

PlanRequest planRequestOf(const ScanRequest& request, TimePoint now) {
    return PlanRequest{
        .source = request.source,
        .dest = request.dest,
        .outDir = request.outDir,
        .replace = true,
        .root = request.root,
        .exclude = request.exclude,
        .olderThanDays = request.olderThanDays,
        .now = now,
        .deviceOf = request.deviceOf,
    };
}

}  // namespace

ScanOutcome Workflow::scan(const ScanRequest& request) {
    // Without a given time the check receives the epoch; the real clock is read only after the
    // inventory, which may take long.
    checkPlanRequest(planRequestOf(request, request.now.value_or(TimePoint{})));
    InventoryResult inventory = Workflow::inventory(InventoryRequest{
        .source = request.source,
        .outDir = request.outDir,
        .replace = true,
        .root = request.root,
        .exclude = request.exclude,
        .control = request.control,
        .workers = request.workers,
        .listingThreads = request.listingThreads,
        .destinationRoots =
            request.root || !request.dest ? std::vector<std::string>{} : std::vector{*request.dest},
        .settle = request.settle,
        .rehash = request.rehash,
        .clock = request.clock,
    });
    // Must come before the plan call, as an exception there would skip it.
    if (request.inventoryDone) request.inventoryDone(inventory);
    PlanResult plan = Workflow::plan(
        planRequestOf(request, request.now.value_or(std::chrono::system_clock::now())));
    return ScanOutcome{std::move(inventory), std::move(plan)};
}

}  // namespace pallisto
