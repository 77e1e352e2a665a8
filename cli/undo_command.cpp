// pallisto-cli undo: moves the logged items back, newest first, after the typed count.
#include <algorithm>
#include <array>

#include "cli/commands.h"
#include "cli/confirm.h"
#include "cli/exit_code.h"
#include "cli/interrupt.h"
#include "core/error.h"
#include "core/text.h"
#include "core/undo.h"

namespace pallisto::cli {

namespace {

// What was typed, with absent options left empty. Both paths go to prepareUndo as they are;
// whether a log was named also decides how a missing log is reported.
struct UndoConfig {
    std::optional<std::string> outDir;
    std::optional<std::string> logURL;
    bool yes = false;
};

class UndoCommand final : public Command {
  public:
    std::string_view name() const override { return "undo"; }
    std::string_view summary() const override {
        return "Put every logged item back, after the typed count.";
    }
    std::string_view synopsis() const override { return "[--out DIR] [--log FILE] [--yes]"; }
    std::string_view description() const override {
        return "Reverses the moves of the work folder's move log, newest first, never\n"
               "overwriting anything. An earlier, finished run is undone by naming its archived\n"
               "log with --log (see the runs command). Items that cannot go back are listed with\n"
               "the reason; exits with 1 when any of them may still be away. Undo runs to its\n"
               "end once started: Ctrl-C does not stop it.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    // Takes no positional arguments: a log is named with --log, not as a bare word.
    int execute(const TypedArguments& arguments, Console& console) override {
        requirePositionals(arguments, {});
        const UndoConfig config{
            .outDir = arguments.value(Options::out.name),
            .logURL = arguments.value(Options::log.name),
            .yes = arguments.has(Options::yes.name),
        };
        return run(config, console);
    }

  private:
    static constexpr std::array options_{Options::out, Options::log, Options::yes};

    // Works in two stages: prepareUndo finds out what would be moved, and executeUndo moves it
    // only after the summary was shown and the count confirmed. Whatever is thrown here, apart
    // from the missing log handled below, is left to runTool.
    static int run(const UndoConfig& config, Console& console) {
        // Installed so that Ctrl-C cannot end the process in the middle of the moves back;
        // it only counts while the count is being asked for.
        Interrupt::install();
        // Declared outside the try so that the prepared undo outlives it, while the handler covers
        // the preparation alone.
        std::optional<PreparedUndo> preparing;
        try {
            preparing = Workflow::prepareUndo(PrepareUndoRequest{
                .logURL = config.logURL,
                .outDir = config.outDir,
            });
        } catch (const PallistoError& error) {
            // The hint below fits only a missing log in the work folder. With --log the user
            // already chose a file, so that error, like any other kind, goes on to runTool.
            if (config.logURL || error.errorCase() != PallistoError::Case::logMissing) throw;
            // After finish the run's log is archived: say how to reach it.
            console.error(error.errorDescription() + "\nTo undo an earlier, finished run, list " +
                          "the runs with '" + std::string(toolName) + " runs' and undo one with '" +
                          std::string(toolName) + " undo --log FILE'.");
            return ExitCode::failure;
        }
        PreparedUndo prepared = std::move(*preparing);
        for (const std::string& line : summaryLines(prepared.summary())) console.line(line);
        // A value means the undo must not go ahead, and is the exit status to return; an empty
        // result lets it run. Nothing has been moved back at this point.
        if (const auto refused =
                confirmMoves(console, static_cast<std::int64_t>(prepared.count()), config.yes))
            return *refused;

        // Copied out first, because the next line moves prepared away and the archive message
        // further down still needs the path.
        const std::string logURL = prepared.logURL();
        const UndoResult result = Workflow::executeUndo(std::move(prepared));
        console.line("Restored " + std::to_string(result.restored) + ".");
        // Zero prints nothing; one and more differ only in their grammar.
        if (result.recovered == 1) {
            console.line("Recovered 1 move that was made but not logged.");
        } else if (result.recovered > 1) {
            console.line("Recovered " + std::to_string(result.recovered) +
                         " moves that were made but not logged.");
        }
        for (const UndoSkip& skip : result.skipped) {
            // An item at neither place is named where undo looked for it.
            const bool atNeither = skip.kind.kind == UndoSkipKind::Case::missingAtBothPlaces;
            // An undo goes from destination to source, so any other skipped item is named by its
            // source, the place it was to return to.
            console.line(skip.reason + ": " +
                         (atNeither ? skip.entry.destination : skip.entry.source));
        }
        // Made by the run and not empty again (or not removable): the user's to look at.
        for (const FolderLeft& folder : result.foldersLeft)
            console.line("folder the run made stays (" + folder.reason + "): " + folder.path);
        // Reported but without effect on the exit status, unlike an archive failure.
        if (result.recoveryLogFailure) {
            console.error("The moves found but not logged could not be logged: " +
                          escapeForDisplay(*result.recoveryLogFailure));
        }
        if (result.archiveFailure) {
            console.error(
                "The move log could not be archived (" + escapeForDisplay(*result.archiveFailure) +
                "): " + escapeForDisplay(logURL) + ". Run undo again when it can be written.");
        }
        // A skipped item alone is not trouble; only one marked as a conflict is. With two skipped
        // items, neither a conflict, and the log archived, the status is still ok.
        const bool conflicts = std::any_of(result.skipped.begin(), result.skipped.end(),
                                           [](const UndoSkip& skip) { return skip.isConflict; });
        // Folders left behind do not count here either: they are listed above for the user and the
        // status stays as it is.
        return conflicts || result.archiveFailure ? ExitCode::trouble : ExitCode::ok;
    }
};

}  // namespace

std::unique_ptr<Command> makeUndoCommand() {
    return std::make_unique<UndoCommand>();
}

}  // namespace pallisto::cli
