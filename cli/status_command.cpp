// pallisto-cli status: what state the work folder is in for the chosen folders.
#include <array>
#include <limits>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "core/case_names.h"
#include "core/error.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_reasons.h"
#include "core/session.h"
#include "core/timestamp.h"
#include "core/watch_folder.h"
#include "core/work_folder.h"

namespace pallisto::cli {

namespace {

// Reports how far the work folder has got for a source and destination, as lines of text or one
// JSON document. run() asks the core for the session state and the open run, then either hands
// both to stateJson() or prints them with the details that belong to the state. The small readers
// above the command return an empty optional when there is nothing to tell, and their callers
// leave the line out or write null. The same helpers feed both forms, so a change in one of them
// shows in both.
struct StatusConfig {
    std::string source;
    std::optional<std::string> dest;
    std::optional<std::string> outDir;
    bool root = false;
    bool json = false;
};

// The words go into the text and the JSON alike, so scripts may depend on them. There is no
// default case, which lets a compiler point out a state added without a name.
std::string stateName(SessionState::Case state) {
    switch (state) {
        case SessionState::Case::planned:
            return "planned";
        case SessionState::Case::applied:
            return "applied";
        case SessionState::Case::unrelated:
            return "unrelated";
        case SessionState::Case::fresh:
            return "fresh";
        case SessionState::Case::scanned:
            return "scanned";
    }
    // Reached just for a value outside the named cases.
    return "unknown";
}

// Rows of the work folder's plan left in place as still being written; nothing without a
// readable plan.
std::optional<std::int64_t> stillBeingWritten(const std::string& folder) {
    // A plan that cannot be read gives nothing rather than 0, since 0 would claim that the rows
    // were looked at.
    const auto text = readUtf8File(WorkFolder{folder}.plan());
    if (!text) return std::nullopt;
    try {
        std::int64_t count = 0;
        // A row counts when its note says so and its rule is still `skipped`; each comparison adds
        // 0 or 1. If two rows carry the note but one of them has another rule, the count is 1.
        for (const PlanEntry& row : PlanFile::decode(*text))
            count += skipReasonFromNote(row.note).kind == SkipReason::Case::stillBeingWritten &&
                     row.rule == PlanRule::skipped;
        return count;
    } catch (const PallistoError&) {
        // A plan that does not decode must not stop the status, which has more to report. Other
        // kinds of exception pass through.
        return std::nullopt;
    }
}

std::string yesNo(bool value) {
    return value ? "yes" : "no";
}

// The newest finished run of this source, which the files left behind most likely belong to.
std::optional<ArchivedRun> latestRun(const std::string& folder, const std::string& source) {
    // The comparison below is with the resolved path, so a source given through a symbolic link
    // still finds its run. A source that cannot be resolved has no run to show.
    const auto resolved = resolveSymlinks(source);
    if (!resolved) return std::nullopt;
    // The runs come newest first, so the first match is the newest one. No limit is set because
    // the match may be far down the list.
    for (ArchivedRun& run :
         Workflow::archivedRuns(folder, std::numeric_limits<std::int64_t>::max())) {
        // A run without a recorded source folder does not equal any path and is passed over.
        // Moving out of the list is fine, as it ends with the loop.
        if (run.sourceFolder == *resolved) return std::move(run);
    }
    return std::nullopt;
}

void showLatestRun(const std::string& folder, const std::string& source, Console& console) {
    const auto run = latestRun(folder, source);
    if (!run) return;
    console.line("latest finished run: " + formatLogTimestamp(run->date) + ", " +
                 std::to_string(run->moves) + " moves to " + run->destinationFolder.value_or("-"));
    console.line("latest finished run's log: " + run->logURL);
}

// The watch folder of a watched source, or nothing.
std::optional<std::string> watchFolderOf(const std::string& source) {
    try {
        // A path from folderFor() does not yet mean that the source is watched; the options file
        // inside it decides that.
        const std::string folder = Watch::folderFor(canonicalURL(source));
        if (itemExists(joinPath(folder, Watch::optionsName))) return folder;
    } catch (const WatchError&) {
    }
    // Reached both when the options file is missing and after a WatchError, so the callers treat
    // the two alike as not watched.
    return std::nullopt;
}

// Whether the source is watched, and whether an automatic batch waits for the user to look.
void showWatch(const std::string& source, Console& console) {
    const auto folder = watchFolderOf(source);
    if (!folder) return;
    console.line("watched: yes, batches in " + *folder);
    // An empty result means that no batch is waiting; otherwise it holds the text to show.
    const auto attention = Watch::attention(*folder);
    console.line("automatic batches: " + (attention ? "waiting for you: " + *attention : "ok"));
}

// Null means that the source is not watched, and stateJson() then leaves the key out altogether.
Json watchJson(const std::string& source) {
    const auto folder = watchFolderOf(source);
    if (!folder) return nullptr;
    const auto attention = Watch::attention(*folder);
    return {{"folder", jsonText(*folder)},
            {"attention", attention ? jsonText(*attention) : Json(nullptr)}};
}

// Apart from "watch", the keys are the same in every state, with null for what does not apply.
Json stateJson(const std::string& folder, const std::string& source, const SessionState& state,
               const std::optional<OpenRunInfo>& run) {
    using C = SessionState::Case;
    // Stays null when no run is open, which differs from an open run whose mode or planned count
    // is unknown: that one is an object with null inside.
    Json openRun = nullptr;
    if (run) {
        openRun = {{"rootMode", run->rootMode ? Json(*run->rootMode) : nullptr},
                   {"logged", run->logged},
                   {"planned", run->planned ? Json(*run->planned) : nullptr},
                   {"complete", run->isComplete()}};
    }
    // A planned state with 12 rows gives "rows": 12 and null for "logged", "plannedMoves",
    // "reason" and "reasonMessage"; an applied state fills the two move counts instead.
    Json document = {
        {"workFolder", jsonText(folder)},
        {"state", stateName(state.kind)},
        {"rows", state.kind == C::planned ? Json(state.rows) : nullptr},
        {"logged", state.kind == C::applied ? Json(state.logged) : nullptr},
        {"plannedMoves", state.kind == C::applied ? Json(state.plannedMoves) : nullptr},
        {"reason", state.kind == C::unrelated ? Json(caseName(state.reason)) : nullptr},
        {"reasonMessage", state.kind == C::unrelated ? Json(english(state.reason)) : nullptr},
        {"latestRun", nullptr},
        {"openRun", std::move(openRun)},
    };
    // Only for a watched source, so that the document of any other stays as it was.
    if (Json watch = watchJson(source); !watch.is_null()) document["watch"] = std::move(watch);
    // Replaces the null set above. The archive is searched in this state alone, as in the text
    // form.
    if (state.kind == C::unrelated) {
        if (const auto latest = latestRun(folder, source))
            document["latestRun"] = archivedRunJson(*latest);
    }
    return document;
}

class StatusCommand final : public Command {
  public:
    std::string_view name() const override { return "status"; }
    std::string_view summary() const override {
        return "Show how far the work folder's run got for these folders.";
    }
    std::string_view synopsis() const override {
        return "SOURCE [--root | --dest DIR] [--out DIR] [--json]";
    }
    std::string_view description() const override {
        return "Inspects the work folder for SOURCE and the destination (or --root) and prints\n"
               "its state, one fact per line: fresh, scanned, planned, applied, or unrelated\n"
               "with the reason and the latest finished run of SOURCE, if any; and, when a run\n"
               "is open, how many of its moves are logged. For a watched SOURCE, also its watch\n"
               "folder and whether an automatic batch waits for you to look.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        requirePositionals(arguments, {"SOURCE"});
        const StatusConfig config{
            .source = arguments.positionals[0],
            .dest = arguments.value(Options::dest.name),
            .outDir = arguments.value(Options::out.name),
            .root = arguments.has(Options::root.name),
            .json = arguments.has(Options::json.name),
        };
        run(config, console);
        return 0;
    }

  private:
    static constexpr std::array options_{Options::root, Options::dest, Options::out, Options::json};

    static void run(const StatusConfig& config, Console& console) {
        const std::string folder = Workflow::workFolder(config.outDir);
        const SessionState state = Workflow::inspectSession(InspectSessionRequest{
            .workFolder = folder,
            .source = config.source,
            .destination = config.dest,
            .root = config.root,
        });
        // The document already holds the open run and the watch folder, so returning here keeps
        // text lines from mixing with the JSON.
        if (config.json) {
            printJson(console,
                      stateJson(folder, config.source, state, Workflow::openRunInfo(folder)));
            return;
        }
        console.line("work folder: " + folder);
        console.line("state: " + stateName(state.kind));
        switch (state.kind) {
            case SessionState::Case::planned:
                console.line("plan rows: " + std::to_string(state.rows));
                // Both conditions are needed: `count` is empty without a readable plan, and a
                // count of 0 is not worth a line.
                if (const auto count = stillBeingWritten(folder); count && *count > 0)
                    console.line("still being written: " + std::to_string(*count));
                break;
            case SessionState::Case::applied:
                console.line("logged moves: " + std::to_string(state.logged));
                console.line("planned moves: " + std::to_string(state.plannedMoves));
                break;
            case SessionState::Case::unrelated:
                console.line("reason: " + std::string(english(state.reason)));
                showLatestRun(folder, config.source, console);
                break;
            // These two states have no details of their own; they are named so that the switch
            // covers all five.
            case SessionState::Case::fresh:
            case SessionState::Case::scanned:
                break;
        }

        showWatch(config.source, console);
        // Asked whatever the state is, because an open run belongs to the work folder and not to
        // the folders given.
        const auto run = Workflow::openRunInfo(folder);
        console.line("open run: " + yesNo(run.has_value()));
        if (!run) return;
        // The mode has three outcomes: empty is "unknown", true is "root", false is "normal". The
        // test for empty must come first, since the value is dereferenced after it.
        console.line("run mode: " + std::string(!run->rootMode   ? "unknown"
                                                : *run->rootMode ? "root"
                                                                 : "normal"));
        console.line("run logged moves: " + std::to_string(run->logged));
        // Without a known plan count the line says "unknown" instead of a misleading 0.
        console.line("run planned moves: " +
                     (run->planned ? std::to_string(*run->planned) : std::string("unknown")));
        console.line("run complete: " + yesNo(run->isComplete()));
    }
};

}  // namespace

std::unique_ptr<Command> makeStatusCommand() {
    return std::make_unique<StatusCommand>();
}

}  // namespace pallisto::cli
