// pallisto-cli finish: archives the log of a complete run so that a new run can begin.
#include <array>

#include "cli/commands.h"
#include "cli/exit_code.h"
#include "core/digest_cache.h"
#include "core/paths.h"
#include "core/session.h"
#include "core/text.h"
#include "core/work_folder.h"

namespace pallisto::cli {

namespace {

inline constexpr OptionDef forgetDigests{
    "--forget-digests", "",
    "Also remove the digest cache, so that the next inventory reads every file."};

// Checks for an open run, then for completeness, then archives the log, and comes to the digest
// cache last. A missing or incomplete run returns trouble and a failed archive returns failure;
// these exits come before the cache is touched, so a refused finish leaves it as it was.
class FinishCommand final : public Command {
  public:
    std::string_view name() const override { return "finish"; }
    std::string_view summary() const override {
        return "Archive the log of a complete run; it stays listed by runs.";
    }
    std::string_view synopsis() const override { return "[--forget-digests] [--out DIR]"; }
    std::string_view description() const override {
        return "Archives the work folder's moves.log as moves.completed-STAMP.log once every\n"
               "planned move is logged, and prints the archived log's path. The work folder is\n"
               "then free for a new run; the finished one can still be undone with undo --log.\n"
               "Refused while the run is incomplete. The digest cache (digests.cache) stays for\n"
               "the next inventory unless --forget-digests is given.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        requirePositionals(arguments, {});
        const std::string folder = Workflow::workFolder(arguments.value(Options::out.name));

        const auto run = Workflow::openRunInfo(folder);
        if (!run) {
            console.error("no open run in " + escapeForDisplay(folder) + "; nothing to finish.");
            return ExitCode::trouble;
        }
        if (!run->isComplete()) {
            // planned is optional. With 3 moves logged and 10 planned the text is "3 of 10 moves
            // logged"; without a planned count it gives the logged number alone and says that the
            // plan does not account for them.
            const std::string progress =
                run->planned ? std::to_string(run->logged) + " of " +
                                   std::to_string(*run->planned) + " moves logged"
                             : std::to_string(run->logged) +
                                   " moves logged, and the plan does not account for them";
            console.error("the open run is not complete (" + progress +
                          "); run apply --resume to complete it, or undo it.");
            return ExitCode::trouble;
        }
        const auto archived = Workflow::archiveLog(folder);
        if (!archived) {
            console.error("cannot archive the move log in " + escapeForDisplay(folder) +
                          " (is another run using the work folder?).");
            return ExitCode::failure;
        }
        // Printed before the cache is dealt with, so the first line of output is the log's path
        // whether or not --forget-digests was given.
        console.line(*archived);
        if (arguments.has(forgetDigests.name)) {
            const std::optional<WorkFolderLock> lock = WorkFolderLock::acquire(folder);
            if (DigestCache::forget(folder))
                console.line("Removed the digest cache " + joinPath(folder, DigestCache::fileName));
        }
        return ExitCode::ok;
    }

  private:
    // Static because options() hands out a span, which owns nothing: the array stays valid after
    // the command object is gone. Its order is also the order of the options in the completion
    // scripts.
    static constexpr std::array options_{forgetDigests, Options::out};
};

}  // namespace

// Outside the unnamed namespace so that allCommands can link to it, while the class stays private
// to this source file.
std::unique_ptr<Command> makeFinishCommand() {
    return std::make_unique<FinishCommand>();
}

}  // namespace pallisto::cli
