// pallisto-cli verify: proves that every recorded item is at its destination or still in place.
#include <array>

#include "cli/commands.h"
#include "cli/exit_code.h"
#include "cli/interrupt.h"
#include "cli/json_output.h"
#include "cli/progress.h"
#include "cli/stages.h"
#include "core/case_names.h"
#include "core/verify.h"

namespace pallisto::cli {

namespace {

// listProblems affects the text output alone; the JSON document contains the problems with or
// without it.
struct VerifyConfig {
    std::optional<std::string> outDir;
    std::optional<std::string> manifestURL;
    std::optional<std::string> logURL;
    bool listProblems = false;
    bool progress = false;
    bool json = false;
};

// Puts the figures and the findings into one document. The failed field comes from the same call
// that decides the exit status in run, so the two cannot disagree.
Json resultJson(const VerifyResult& result) {
    Json problems = Json::array();
    for (const VerifyProblem& problem : result.problems) {
        // One problem can carry several issues, so they form an array of names. It is there even
        // when empty, which spares a reader the check for a missing key.
        Json issues = Json::array();
        for (const VerifyIssue issue : problem.issues) issues.push_back(caseName(issue));
        problems.push_back({{"kind", rawText(problem.kind)},
                            {"path", jsonText(problem.path)},
                            {"detail", jsonText(problem.detail)},
                            {"issues", std::move(issues)}});
    }
    return {
        {"reportURL", jsonText(result.reportURL)},
        {"manifestEntries", result.manifestEntries},
        {"loggedMoves", result.loggedMoves},
        {"atDestination", result.atDestination},
        {"inSource", result.inSource},
        {"hashedFiles", result.hashedFiles},
        {"missing", result.missing()},
        {"mismatches", result.mismatches()},
        {"extras", result.extras()},
        {"failed", result.failed()},
        {"reconciles", result.reconciles()},
        {"problems", std::move(problems)},
    };
}

// The empty value name marks a plain switch, which is why execute asks has() for it and not
// value().
constexpr OptionDef problemsOption{"--problems", "",
                                   "Also list each finding: kind, path and detail, tab-separated."};

class VerifyCommand final : public Command {
  public:
    std::string_view name() const override { return "verify"; }
    std::string_view summary() const override {
        return "Check that nothing was lost or changed, hashing moved files again.";
    }
    std::string_view synopsis() const override {
        return "[--out DIR] [--manifest FILE] [--log FILE] [--problems] [--json] [--quiet]";
    }
    std::string_view description() const override {
        return "Reconciles the manifest, the move log and the disk: every recorded item must be\n"
               "at its logged destination or still in the source folder, and every moved file\n"
               "is hashed again. Writes verify-report.csv in the work folder. Exits with 1 when\n"
               "something is missing or changed.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        requirePositionals(arguments, {});
        // Whether progress is drawn is settled here from both the arguments and the console, so
        // run receives a plain yes or no and need not know about --quiet.
        const VerifyConfig config{
            .outDir = arguments.value(Options::out.name),
            .manifestURL = arguments.value(Options::manifest.name),
            .logURL = arguments.value(Options::log.name),
            .listProblems = arguments.has(problemsOption.name),
            .progress = drawsProgress(arguments, console),
            .json = arguments.has(Options::json.name),
        };
        return run(config, console);
    }

  private:
    // Static, so that the span returned by options() does not outlive its array.
    static constexpr std::array options_{Options::out,   Options::manifest, Options::log,
                                         problemsOption, Options::json,     Options::quiet};

    static int run(const VerifyConfig& config, Console& console) {
        // Installed before the work starts, because hashing can take long and the control passed
        // to verify is meant to notice an interrupt during it.
        Interrupt::install();
        // Declared outside the request because the control built from it is used throughout the
        // verify call, and the line has to be cleared afterwards.
        ProgressLine progress(console, config.progress, "Verify", "entries", true);
        const VerifyResult result = Workflow::verify(VerifyRequest{
            .manifestURL = config.manifestURL,
            .logURL = config.logURL,
            .outDir = config.outDir,
            .control = interruptibleControl(progress),
        });
        // Cleared before anything is printed, or the first line of the result could land on a
        // half-drawn progress line.
        progress.clear();
        if (config.json) {
            // The document replaces the summary and the list of findings, so nothing else is
            // printed in this mode.
            printJson(console, resultJson(result));
            // The same rule as at the end of the text path: choosing JSON must not change the exit
            // status. Findings that do not make failed() true leave it at ok.
            return result.failed() ? ExitCode::trouble : ExitCode::ok;
        }
        // The summary lines come ready from the result, so their wording and order are decided in
        // the core, not here.
        for (const std::string& line : result.summaryLines()) console.line(line);
        if (config.listProblems) {
            for (const VerifyProblem& problem : result.problems) {
                // The kind goes through rawText as in resultJson, so a script meets the same words
                // in both outputs. The issues of a problem are not listed here; they appear in the
                // JSON alone.
                console.fields({rawText(problem.kind), problem.path, problem.detail});
            }
        }
        // A verification that completes and finds something missing or changed is not an
        // exception, so it has to be turned into a status here; runTool passes that status on as
        // it is.
        return result.failed() ? ExitCode::trouble : ExitCode::ok;
    }
};

}  // namespace

std::unique_ptr<Command> makeVerifyCommand() {
    return std::make_unique<VerifyCommand>();
}

}  // namespace pallisto::cli
