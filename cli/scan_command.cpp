// pallisto-cli scan: inventory then plan, both replacing, in one go.
#include <array>

#include "cli/commands.h"
#include "cli/stages.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/setup_check.h"
#include "core/text.h"
#include "core/volume_check.h"

namespace pallisto::cli {

namespace {

// The plan's checks of its options and folders, made before the inventory hashes the whole
// source and replaces the manifest in vain: the setup checks the application makes before a
// scan, reported with the errors the plan would throw.
void refuseWhatThePlanWouldRefuse(const PlanConfig& plan) {
    if (plan.root) {
        const auto source = resolveSymlinks(plan.source);
        if (source && plan.dest && lowerDefault(canonicalURL(*plan.dest)) != lowerDefault(*source))
            throw PallistoError::rootDestinationMustBeSource();
        return;
    }
    if (!plan.exclude.empty()) throw PallistoError::rootOnlyOption("--exclude");
    if (plan.olderThanDays) throw PallistoError::rootOnlyOption("--older-than");
    if (!plan.dest) throw PallistoError::destinationRequired();
    for (const SetupIssue issue :
         SetupCheck::issues(plan.source, plan.dest, std::nullopt, VolumeCheck::device)) {
        if (issue == SetupIssue::destinationInsideSource)
            throw PallistoError::destinationInsideSource();
        if (issue == SetupIssue::differentVolume) throw PallistoError::crossVolume();
        if (issue == SetupIssue::cannotRenameExclusively)
            throw PallistoError::exclusiveRenameUnsupported(canonicalURL(*plan.dest));
    }
}

class ScanCommand final : public Command {
  public:
    std::string_view name() const override { return "scan"; }
    std::string_view summary() const override {
        return "Inventory and plan in one go, replacing earlier files.";
    }
    std::string_view synopsis() const override {
        return "SOURCE (--root | --dest DIR) [--exclude NAME]... [--older-than DAYS] [--out DIR] "
               "[--quiet]";
    }
    std::string_view description() const override {
        return "Runs inventory and then plan on SOURCE, both replacing an earlier manifest and\n"
               "plan (refused while a run is open in the work folder).";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        // Both configurations are checked before anything runs.
        InventoryConfig inventory = inventoryConfig(arguments, console);
        PlanConfig plan = planConfig(arguments);
        inventory.replace = true;
        plan.replace = true;
        refuseWhatThePlanWouldRefuse(plan);
        if (!plan.root && plan.dest) inventory.destinationRoots = {*plan.dest};
        runInventory(inventory, console);
        runPlan(plan, console);
        return 0;
    }

  private:
    static constexpr std::array options_{Options::root,      Options::dest, Options::exclude,
                                         Options::olderThan, Options::out,  Options::quiet};
};

}  // namespace

std::unique_ptr<Command> makeScanCommand() {
    return std::make_unique<ScanCommand>();
}

}  // namespace pallisto::cli
