// pallisto-cli apply: validates the plan, asks for the typed count, and moves the items.
#include <array>

#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/exit_code.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/stages.h"
#include "core/apply.h"
#include "core/volume_check.h"

namespace pallisto::cli {

namespace {

// Validated form of the command line, built by configure() and read by run(). A path left empty
// was not given, and it is handed to prepareApply empty rather than filled in here.
struct ApplyConfig {
    std::optional<std::string> outDir;
    std::optional<std::string> planURL;
    std::optional<std::string> manifestURL;
    bool resume = false;
    bool yes = false;
    // Not simply the opposite of --quiet: drawsProgress() decides it from the arguments and the
    // console together.
    bool progress = false;
};

constexpr OptionDef planOption{"--plan", "FILE", "Plan to apply instead of the work folder's."};
// The empty value name makes this a flag, so the parser refuses "--resume=x".
constexpr OptionDef resumeOption{"--resume", "", "Continue an interrupted run from its log."};

class ApplyCommand final : public Command {
  public:
    std::string_view name() const override { return "apply"; }
    std::string_view summary() const override {
        return "Carry out the plan, after the typed count of moves.";
    }
    std::string_view synopsis() const override {
        return "[--out DIR] [--plan FILE] [--manifest FILE] [--resume] [--yes] [--quiet]";
    }
    std::string_view description() const override {
        return "Validates the plan against the manifest and the disk, shows what will be done\n"
               "and asks for the number of moves to be typed. Then moves the items one by one\n"
               "with renames that never overwrite and never copy, each logged and flushed to\n"
               "moves.log before the next. Ctrl-C stops after the move in flight; a stopped or\n"
               "failed run is continued with --resume.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        return run(configure(arguments, console), console);
    }

  private:
    // Parsing uses this table, so an option that configure() reads must also be listed here, or
    // parseArguments() rejects it as unknown. Static storage keeps the span returned by options()
    // valid.
    static constexpr std::array options_{Options::out, planOption,   Options::manifest,
                                         resumeOption, Options::yes, Options::quiet};

    // The parser lets positional arguments through, so the empty list here is what turns "apply
    // somefolder" into a UsageError before the plan is even read.
    static ApplyConfig configure(const TypedArguments& arguments, const Console& console) {
        requirePositionals(arguments, {});
        return ApplyConfig{
            .outDir = arguments.value(Options::out.name),
            .planURL = arguments.value(planOption.name),
            .manifestURL = arguments.value(Options::manifest.name),
            .resume = arguments.has(resumeOption.name),
            .yes = arguments.has(Options::yes.name),
            .progress = drawsProgress(arguments, console),
        };
    }

    // Prepares, shows the summary, asks for the count and only then moves. Each early return
    // before executeApply leaves the planned items where they are.
    static int run(const ApplyConfig& config, Console& console) {
        // Installing forgets a stop asked for earlier, so it is done once before any work and not
        // between preparing and applying, where a Ctrl-C would be lost.
        Interrupt::install();
        PreparedApply prepared = Workflow::prepareApply(PrepareApplyRequest{
            .planURL = config.planURL,
            .manifestURL = config.manifestURL,
            .outDir = config.outDir,
            .resume = config.resume,
            .deviceOf = VolumeCheck::device,
        });
        // A new run with nothing to move would only leave an empty log behind.
        if (prepared.moveCount() == 0 && prepared.recoveredCount() == 0 &&
            !prepared.appendToExistingLog()) {
            // Reached only when all three conditions hold: a run with recovered rows, or one that
            // appends to an existing log, goes on even with zero moves.
            console.error("Nothing to move.");
            return ExitCode::trouble;
        }
        for (const std::string& line : prepared.summaryLines()) console.line(line);

        // With nothing to move there is nothing to confirm; recovered rows are only logged.
        if (const auto refused = confirmMoves(console, prepared.moveCount(), config.yes))
            return *refused;

        ProgressLine progress(console, config.progress, "Apply", "moves");
        // The prepared run is moved from here, so its counts must not be read afterwards; the
        // messages below take theirs from the result.
        const ApplyResult result =
            Workflow::executeApply(std::move(prepared), interruptibleControl(progress));
        // Cleared before any result line is printed, so that the text does not land on a
        // half-drawn progress line.
        progress.clear();
        if (result.cancelled) {
            console.line("Stopped after " + std::to_string(result.moved) +
                         " moves; run apply --resume to continue.");
            return ExitCode::interrupted;
        }
        console.line("Moved " + std::to_string(result.moved) + " items (" +
                     std::to_string(result.bytes) + " bytes), recovered " +
                     std::to_string(result.recovered) + ".");
        // Items still being written decide the exit status even when the rest went well: with 10
        // planned and 1 still being written, 9 can be moved and the status is still trouble, which
        // tells a script that the plan is not used up.
        if (result.stillBeingWritten.empty()) return ExitCode::ok;
        for (const std::string& source : result.stillBeingWritten)
            console.line("still being written, not moved: " + source);
        const bool one = result.stillBeingWritten.size() == 1;
        console.line("Left " + std::to_string(result.stillBeingWritten.size()) +
                     (one ? " item" : " items") +
                     " still being written in place; still planned, apply --resume moves " +
                     (one ? "it" : "them") + " once finished.");
        return ExitCode::trouble;
    }
};

}  // namespace

// The class is local to this file, so this function is how the rest of the tool obtains the
// command.
std::unique_ptr<Command> makeApplyCommand() {
    return std::make_unique<ApplyCommand>();
}

}  // namespace pallisto::cli
