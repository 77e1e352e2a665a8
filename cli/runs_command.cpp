// pallisto-cli runs: the earlier, finished runs of the work folder, newest first.
#include <algorithm>
#include <array>
#include <limits>

#include "cli/commands.h"
#include "cli/json_output.h"
#include "core/paths.h"
#include "core/session.h"
#include "core/timestamp.h"
#include "core/watch_folder.h"
#include "core/work_folder.h"

namespace pallisto::cli {

namespace {

// The automatic batches: with the default work folder, those of every watched source beside its
// runs; a watch folder named with --out, its own, marked.
void addAutomaticRuns(std::vector<ArchivedRun>& runs, const std::string& folder, bool named,
                      std::int64_t limit) {
    // A folder named with --out stands alone: no batches from elsewhere are added, and the runs
    // keep the order and number they came with.
    if (named) {
        // Being inside the watch root is what makes a named folder a watch folder; its runs are
        // then all marked.
        if (isInside(folder, canonicalURL(Watch::watchRoot())))
            for (ArchivedRun& run : runs) run.automatic = true;
        return;
    }
    // Both lists were asked for up to `limit` runs. With a limit of 3 there can be 3 of each, and
    // the newest 3 are picked from those 6 after sorting, so neither list may be cut shorter
    // beforehand.
    for (ArchivedRun& run : Watch::automaticRuns(limit)) runs.push_back(std::move(run));
    // The appended batches must be merged by date before the cut below, which drops from the end.
    // On equal dates the work folder's own run stays first.
    std::stable_sort(runs.begin(), runs.end(),
                     [](const ArchivedRun& a, const ArchivedRun& b) { return a.date > b.date; });
    // The size check matters because resize() can also grow: without --limit the limit is the
    // largest int64, and the call would try to make that many runs.
    if (runs.size() > static_cast<std::size_t>(limit)) runs.resize(static_cast<std::size_t>(limit));
}

constexpr OptionDef limitOption{"--limit", "N", "List at most N runs."};

// Gathers the runs into one list first, so that the JSON and the text form show the same runs in
// the same order.
class RunsCommand final : public Command {
  public:
    std::string_view name() const override { return "runs"; }
    std::string_view summary() const override {
        return "List the earlier, finished runs, newest first.";
    }
    std::string_view synopsis() const override { return "[--out DIR] [--limit N] [--json]"; }
    std::string_view description() const override {
        return "Lists the runs archived in the work folder by finish, newest first, one line\n"
               "each, tab-separated: the UTC date (ISO 8601), the number of moves, the source\n"
               "folder, the destination folder and the archived log; an automatic batch of a\n"
               "watched source has the word automatic before its log. A run is undone with\n"
               "undo --log and that log.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        requirePositionals(arguments, {});
        const auto outDir = arguments.value(Options::out.name);
        const auto limitText = arguments.value(limitOption.name);
        // Without --limit the largest value stands for no limit, so the calls below need no
        // special case.
        const std::int64_t limit = limitText ? parseCount(*limitText, limitOption.name)
                                             : std::numeric_limits<std::int64_t>::max();

        const std::string folder = Workflow::workFolder(outDir);
        std::vector<ArchivedRun> runs = Workflow::archivedRuns(folder, limit);
        addAutomaticRuns(runs, folder, outDir.has_value(), limit);
        if (arguments.has(Options::json.name)) {
            Json list = Json::array();
            for (const ArchivedRun& run : runs) list.push_back(archivedRunJson(run));
            printJson(console, {{"workFolder", jsonText(folder)}, {"runs", std::move(list)}});
            return 0;
        }
        for (const ArchivedRun& run : runs) {
            // An automatic batch says so before its log, which stays last.
            if (run.automatic) {
                // Six fields instead of five. A script should take the log from the last field,
                // not from a fixed position. An unknown source or destination folder is shown as
                // "-".
                console.fields({formatLogTimestamp(run.date), std::to_string(run.moves),
                                run.sourceFolder.value_or("-"), run.destinationFolder.value_or("-"),
                                "automatic", run.logURL});
                continue;
            }
            console.fields({formatLogTimestamp(run.date), std::to_string(run.moves),
                            run.sourceFolder.value_or("-"), run.destinationFolder.value_or("-"),
                            run.logURL});
        }
        return 0;
    }

  private:
    static constexpr std::array options_{Options::out, limitOption, Options::json};
};

}  // namespace

std::unique_ptr<Command> makeRunsCommand() {
    return std::make_unique<RunsCommand>();
}

}  // namespace pallisto::cli
