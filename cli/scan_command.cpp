// pallisto-cli scan: inventory then plan, both replacing, in one go.
#include <array>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/stages.h"
#include "core/scan_run.h"

namespace pallisto::cli {

namespace {

// Takes an inventory of the source and plans it in a single call to Workflow::scan. execute()
// first builds both stage configurations and refuses a risky source, so bad arguments end the
// command before the scan starts. The source, work folder, root mode, exclusions and timing then
// come from the inventory configuration, the destination and age limit from the plan's. The
// inventory's result is printed from a callback during the scan, the plan's after it returns.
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
        // Both configurations are checked before anything runs; the core's scan then refuses
        // what the plan would refuse before the inventory hashes the source.
        const InventoryConfig inventory = inventoryConfig(arguments, console);
        const PlanConfig plan = planConfig(arguments);
        // Throws for a refused source, which ends the command before the Ctrl-C handling and the
        // progress timer are set up.
        refuseRiskySource(inventory);
        Interrupt::install();
        // Must outlive the scan: the control passed below reports to this object.
        ProgressLine progress(console, inventory.progress, "Inventory", "entries", true);
        const ScanOutcome outcome = Workflow::scan(ScanRequest{
            .source = inventory.source,
            .dest = plan.dest,
            .outDir = inventory.outDir,
            .root = inventory.root,
            .exclude = inventory.exclude,
            .olderThanDays = plan.olderThanDays,
            .control = interruptibleControl(progress),
            .rehash = inventory.rehash,
            .settle = inventory.settle,
            .inventoryDone =
                [&](const InventoryResult& result) {
                    // The timer has to stop before anything is printed, or it could draw the
                    // progress line into the inventory's lines.
                    progress.clear();
                    printInventory(result, inventory, console);
                },
        });
        // Reached when the whole scan succeeded. If planning throws after the callback ran, the
        // inventory's lines are already printed.
        printPlan(outcome.plan, console);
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
