// pallisto-cli plan: gives every top-level item of the manifest its destination.
#include <array>
#include <chrono>
#include <cstdint>

#include "cli/commands.h"
#include "cli/stages.h"
#include "core/plan_run.h"
#include "core/volume_check.h"

namespace pallisto::cli {

// Turns the command line into plain settings without touching the clock or the disk itself;
// planRequest adds what the core needs at run time. A new option has to be carried through both
// structures to have an effect.
PlanConfig planConfig(const TypedArguments& arguments) {
    // Must come first: positionals[0] below is read without a check of its own.
    requirePositionals(arguments, {"SOURCE"});
    // The whole 64-bit count: the age filter's range is the core's (PlanRequest).
    std::optional<std::int64_t> olderThan;
    // Without the option the value stays nullopt, so "no age filter given" remains distinct from
    // every number of days.
    if (const auto days = arguments.value(Options::olderThan.name))
        olderThan = parseCount(*days, Options::olderThan.name);
    // Whether --root and --dest fit together is the core's question: it answers with its own
    // messages (destinationRequired, rootDestinationMustBeSource).
    return PlanConfig{
        .source = arguments.positionals[0],
        .dest = arguments.value(Options::dest.name),
        .outDir = arguments.value(Options::out.name),
        .replace = arguments.has(Options::force.name),
        .root = arguments.has(Options::root.name),
        .exclude = arguments.values(Options::exclude.name),
        .olderThanDays = olderThan,
    };
}

// The clock is read here, when the request is built, not when the arguments are parsed. The device
// lookup is passed as a function, so the core decides which paths to ask about.
PlanRequest planRequest(const PlanConfig& config) {
    return PlanRequest{
        .source = config.source,
        .dest = config.dest,
        .outDir = config.outDir,
        .replace = config.replace,
        .root = config.root,
        .exclude = config.exclude,
        .olderThanDays = config.olderThanDays,
        .now = std::chrono::system_clock::now(),
        .deviceOf = VolumeCheck::device,
    };
}

void runPlan(const PlanConfig& config, Console& console) {
    // The tool prints only the counts: the rows need not stay in memory.
    PlanRequest request = planRequest(config);
    // printPlan reads only the summary and the plan's location. A change that prints rows there
    // has to drop this line too.
    request.keepRows = false;
    printPlan(Workflow::plan(request), console);
}

// Takes a finished result and does no planning, so the output can be changed without affecting
// what is written to the plan.
void printPlan(const PlanResult& result, Console& console) {
    for (const std::string& line : result.summary) console.line(line);
    console.line("  plan: " + result.planURL);
}

namespace {

class PlanCommand final : public Command {
  public:
    std::string_view name() const override { return "plan"; }
    std::string_view summary() const override {
        return "Give every top-level item a destination in the plan; nothing moves.";
    }
    std::string_view synopsis() const override {
        return "SOURCE (--root | --dest DIR) [--exclude NAME]... [--older-than DAYS] [--out DIR] "
               "[--force]";
    }
    std::string_view description() const override {
        return "Reads the manifest of SOURCE and writes plan.csv: every top-level item goes to a\n"
               "category folder under the destination root (--dest), or inside SOURCE itself\n"
               "with --root. Identical files go to _duplicates, credential-like files to\n"
               "_secrets. The plan is plain text and may be edited before apply.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    // Returns 0 whenever planning comes back; a failure has to leave as an exception, since no
    // other status is returned here.
    int execute(const TypedArguments& arguments, Console& console) override {
        runPlan(planConfig(arguments), console);
        return 0;
    }

  private:
    // Static storage matters: options() returns a span over this array, and the span does not own
    // the elements.
    static constexpr std::array options_{Options::root,      Options::dest, Options::exclude,
                                         Options::olderThan, Options::out,  Options::force};
};

}  // namespace

std::unique_ptr<Command> makePlanCommand() {
    return std::make_unique<PlanCommand>();
}

}  // namespace pallisto::cli
