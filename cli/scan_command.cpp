// pallisto-cli scan: inventory then plan, both replacing, in one go.
#include <array>

#include "cli/commands.h"
#include "cli/stages.h"
#include "core/plan_run.h"

namespace pallisto::cli {

namespace {

class ScanCommand final : public Command {
  public:
    std::string_view name() const override { return "scan"; }
    std::string_view summary() const override {
        return "Inventory and plan in one go, replacing earlier files.";
    }
    std::string_view synopsis() const override {
        return "SOURCE (--root | --dest DIR) [--exclude NAME]... [--older-than DAYS] "
               "[--settle SECONDS] [--anyway] [--out DIR] [--rehash] [--quiet]";
    }
    std::string_view description() const override {
        return "Runs inventory and then plan on SOURCE, both replacing an earlier manifest and\n"
               "plan (refused while a run is open in the work folder). Items still being\n"
               "written are left in place; risky sources are refused as inventory refuses them.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        // Both configurations are checked before anything runs.
        InventoryConfig inventory = inventoryConfig(arguments, console);
        PlanConfig plan = planConfig(arguments);
        inventory.replace = true;
        plan.replace = true;
        // What the plan would refuse is refused before the inventory hashes the whole source
        // and replaces the manifest in vain.
        refuseRiskySource(inventory);
        Workflow::checkPlanRequest(planRequest(plan));
        if (!plan.root && plan.dest) inventory.destinationRoots = {*plan.dest};
        runInventory(inventory, console);
        runPlan(plan, console);
        return 0;
    }

  private:
    static constexpr std::array options_{Options::root,      Options::dest,   Options::exclude,
                                         Options::olderThan, Options::settle, Options::anyway,
                                         Options::out,       Options::rehash, Options::quiet};
};

}  // namespace

std::unique_ptr<Command> makeScanCommand() {
    return std::make_unique<ScanCommand>();
}

}  // namespace pallisto::cli
