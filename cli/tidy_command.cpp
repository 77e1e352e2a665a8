// pallisto-cli tidy --auto: one automatic batch of a source, start to end, with nothing typed.
#include <array>

#include "cli/auto_batch.h"
#include "cli/commands.h"
#include "cli/stages.h"
#include "cli/watch_options.h"

namespace pallisto::cli {

namespace {

// Listed among the options, yet execute refuses to run without it.
constexpr OptionDef autoOption{"--auto", "",
                               "Move only what is safe unattended, then verify and finish."};

class TidyCommand final : public Command {
  public:
    std::string_view name() const override { return "tidy"; }
    std::string_view summary() const override {
        return "Run one automatic batch: plan, keep the unsafe rows, apply, verify, finish.";
    }
    std::string_view synopsis() const override {
        return "SOURCE (--root | --dest DIR) --auto [--exclude NAME]... [--older-than DAYS] "
               "[--settle SECONDS]";
    }
    std::string_view description() const override {
        return "Runs inventory and plan on SOURCE in its own watch folder\n"
               "($XDG_DATA_HOME/pallisto/watch/NAME), keeps in place every row that is not\n"
               "safe to move unattended (skipped rows, items changed within the settle time,\n"
               "duplicates, credential-like items, folders, renamed rows, rows with a problem,\n"
               "and names kept in an earlier review), then applies, verifies and finishes the\n"
               "run. Exits 0 when it moved or had nothing to move, 1 when verify found trouble\n"
               "(the run stays open and later batches wait until it is finished or undone).";
    }
    std::span<const OptionDef> options() const override { return options_; }

    // Tests the flag before anything else is read, so a call without --auto ends in a UsageError
    // before SOURCE is looked at. runTool prints that message with the help hint. Otherwise the
    // status of the batch becomes the exit status unchanged.
    int execute(const TypedArguments& arguments, Console& console) override {
        if (!arguments.has(autoOption.name))
            throw UsageError(
                "tidy runs only with --auto; for a reviewed run use scan, review "
                "and apply");
        // watchOptions also reads the arguments of watch enable, so both commands accept the same
        // forms of SOURCE and of the shared options.
        return runAutoBatch(watchOptions(arguments), console);
    }

  private:
    // runTool parses against this list and commandHelp prints it in this order, so an option that
    // watchOptions reads must stand here too. It is static because options() hands out a span that
    // must outlive the call.
    static constexpr std::array options_{Options::root,      Options::dest, Options::exclude,
                                         Options::olderThan, settleOption,  autoOption};
};

}  // namespace

std::unique_ptr<Command> makeTidyCommand() {
    return std::make_unique<TidyCommand>();
}

}  // namespace pallisto::cli
