// pallisto-cli inventory: walks and hashes the source folder into the manifest.
#include <array>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/stages.h"
#include "core/digest_cache.h"
#include "core/inventory.h"
#include "core/paths.h"
#include "core/setup_check.h"

namespace pallisto::cli {

namespace {

// Why the digest cache was not used, for the note on standard error.
std::string_view digestCacheNoteText(DigestCacheNote note) {
    // Without a default label, a compiler that warns about unhandled enumerators can point out a
    // new one; the return after the switch covers values outside the list.
    switch (note) {
        case DigestCacheNote::none:
            // The empty text tells printInventory that there is nothing to report.
            return {};
        case DigestCacheNote::damaged:
            return "note: the digest cache is damaged";
        case DigestCacheNote::unreadable:
            return "note: the digest cache cannot be read";
        case DigestCacheNote::foreign:
            return "note: the digest cache is not a private file of this user";
    }
    return {};
}

std::string digestCachePath(const std::string& manifest) {
    return joinPath(parentPath(manifest), DigestCache::fileName);
}

}  // namespace

InventoryConfig inventoryConfig(const TypedArguments& arguments, const Console& console) {
    // Comes first because positionals[0] is read below without a check of its own.
    requirePositionals(arguments, {"SOURCE"});
    // Fields not named here, such as destinationRoots, keep the defaults that InventoryConfig
    // gives them.
    return InventoryConfig{
        .source = arguments.positionals[0],
        .outDir = arguments.value(Options::out.name),
        .replace = arguments.has(Options::force.name),
        .root = arguments.has(Options::root.name),
        .exclude = arguments.values(Options::exclude.name),
        .progress = drawsProgress(arguments, console),
        .settle = arguments.has(Options::settle.name)
                      ? std::chrono::seconds(parseCount(*arguments.value(Options::settle.name),
                                                        Options::settle.name))
                      : StillWriting::defaultSettle,
        .anyway = arguments.has(Options::anyway.name),
        .rehash = arguments.has(Options::rehash.name),
    };
}

// Returns quietly when there is no risk, or when --anyway was given and the risk is one it can
// override; otherwise throws RefusedSource with the reason.
void refuseRiskySource(const InventoryConfig& config) {
    const auto risk = SetupCheck::sourceRisk(config.source);
    // A risk that is refused() ignores --anyway. Going by the command's help, a home folder passes
    // with the option and /etc does not.
    if (!risk || (config.anyway && !risk->refused())) return;
    // Names the folder behind a symbolic link, so that the user sees where the given path leads; a
    // path that cannot be resolved is shown as typed.
    const std::string folder = resolveSymlinks(config.source).value_or(config.source);
    if (risk->refused())
        throw RefusedSource("Not tidying " + folder + ": " + SetupCheck::riskReason(*risk) +
                            ", which is never tidied.");
    throw RefusedSource("Not tidying " + folder + ": " + SetupCheck::riskReason(*risk) +
                        ". Give --anyway to tidy it all the same.");
}

// Leaves the risk check to the caller: execute calls refuseRiskySource first, and any other caller
// that wants the check must do the same.
void runInventory(const InventoryConfig& config, Console& console) {
    // Has to come before the progress line and the walk: it blocks the stop signals for threads
    // started later, and it clears a stop left over from an earlier run in the same process.
    Interrupt::install();
    ProgressLine progress(console, config.progress, "Inventory", "entries", true);
    // If this throws, printInventory is not reached, so no summary appears for an inventory that
    // did not finish.
    const InventoryResult result = Workflow::inventory(InventoryRequest{
        .source = config.source,
        .outDir = config.outDir,
        .replace = config.replace,
        .root = config.root,
        .exclude = config.exclude,
        .control = interruptibleControl(progress),
        .destinationRoots = config.destinationRoots,
        .settle = config.settle,
        .rehash = config.rehash,
    });
    // The progress line has to be gone before the results are printed, or the two would run
    // together on a terminal.
    progress.clear();
    printInventory(result, config, console);
}

// Puts the summary and the counts on standard output and the remarks about the digest cache on
// standard error. The lines for items still being written and for unusable names are left out when
// their count is zero.
void printInventory(const InventoryResult& result, const InventoryConfig& config,
                    Console& console) {
    // A cache that could not be used is reported and nothing more: the summary still follows, and
    // the command still ends with status 0.
    if (const std::string_view note = digestCacheNoteText(result.digestCacheNote); !note.empty())
        console.error(std::string(note) + " (" + digestCachePath(result.manifestURL) +
                      "); it was ignored and is rebuilt from this inventory.");
    console.line("Inventory: " + std::to_string(result.entryCount) + " entries (" +
                 std::to_string(result.skipped()) + " skipped) -> " + result.manifestURL);
    // A count of 1 gives "1 item, left for a later scan" and a count of 3 gives "3 items, left for
    // a later scan".
    if (result.stillBeingWritten > 0) {
        const bool one = result.stillBeingWritten == 1;
        console.line("Still being written: " + std::to_string(result.stillBeingWritten) +
                     (one ? " item, left" : " items, left") + " for a later scan.");
    }
    if (result.unrepresentableNames > 0) {
        const bool one = result.unrepresentableNames == 1;
        console.line("Left out " + std::to_string(result.unrepresentableNames) +
                     (one ? " item whose name is" : " items whose names are") +
                     " not valid UTF-8.");
    }
    // Beside the progress line, which showed the same count while it ran.
    if (config.progress && result.unchangedCount > 0)
        console.note(unchangedText(result.unchangedCount, result.fileCount) +
                     " since the last inventory: their digests were not read again.");
}

namespace {

// Turns the typed arguments into an InventoryConfig, has the source checked, then runs the
// inventory. The functions for these steps are outside the unnamed namespace, so other commands
// can run the same inventory from a config of their own.
class InventoryCommand final : public Command {
  public:
    std::string_view name() const override { return "inventory"; }
    std::string_view summary() const override {
        return "Record every item of a folder, hashed, in the manifest.";
    }
    std::string_view synopsis() const override {
        return "SOURCE [--root] [--exclude NAME]... [--settle SECONDS] [--anyway] [--out DIR] "
               "[--force] [--rehash] [--quiet]";
    }
    std::string_view description() const override {
        return "Walks SOURCE once and records every item at any depth with its kind, size,\n"
               "modification time and SHA-256 digest in manifest.csv in the work folder.\n"
               "Symbolic links and unreadable items are recorded as skipped. Ctrl-C stops it\n"
               "with nothing changed. Items still being written (a partial download beside\n"
               "them, a change within --settle seconds, a writer holding them open) are noted\n"
               "in writing.csv beside the manifest, and the plan leaves them in place. A home,\n"
               "file-system root, mount root or project folder is refused without --anyway;\n"
               "/etc, /usr and /var always. Files unchanged since the last inventory of SOURCE\n"
               "(same device, inode, size, modification and change time) are not read again:\n"
               "their digests come from digests.cache in the work folder, which keeps what a\n"
               "stopped inventory hashed, so the next one resumes. --rehash reads every file.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        const InventoryConfig config = inventoryConfig(arguments, console);
        refuseRiskySource(config);
        runInventory(config, console);
        return 0;
    }

  private:
    // Declares what the command accepts, while inventoryConfig looks the options up by name, so a
    // new option has to be added in both places to have an effect. The order here is the order in
    // the completion scripts.
    static constexpr std::array options_{Options::root,   Options::exclude, Options::settle,
                                         Options::anyway, Options::out,     Options::force,
                                         Options::rehash, Options::quiet};
};

}  // namespace

std::unique_ptr<Command> makeInventoryCommand() {
    return std::make_unique<InventoryCommand>();
}

}  // namespace pallisto::cli
