// pallisto-cli inventory: walks and hashes the source folder into the manifest.
#include <array>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/stages.h"
#include "core/digest_cache.h"
#include "core/inventory.h"
#include "core/paths.h"

namespace pallisto::cli {

namespace {

// Why the digest cache was not used, for the note on standard error.
std::string_view digestCacheNoteText(DigestCacheNote note) {
    switch (note) {
        case DigestCacheNote::none:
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
    requirePositionals(arguments, {"SOURCE"});
    return InventoryConfig{
        .source = arguments.positionals[0],
        .outDir = arguments.value(Options::out.name),
        .replace = arguments.has(Options::force.name),
        .root = arguments.has(Options::root.name),
        .exclude = arguments.values(Options::exclude.name),
        .progress = drawsProgress(arguments, console),
        .rehash = arguments.has(Options::rehash.name),
    };
}

void runInventory(const InventoryConfig& config, Console& console) {
    Interrupt::install();
    ProgressLine progress(console, config.progress, "Inventory", "entries", true);
    const InventoryResult result = Workflow::inventory(InventoryRequest{
        .source = config.source,
        .outDir = config.outDir,
        .replace = config.replace,
        .root = config.root,
        .exclude = config.exclude,
        .control = interruptibleControl(progress),
        .destinationRoots = config.destinationRoots,
        .rehash = config.rehash,
    });
    progress.clear();
    printInventory(result, config, console);
}

void printInventory(const InventoryResult& result, const InventoryConfig& config,
                    Console& console) {
    if (const std::string_view note = digestCacheNoteText(result.digestCacheNote); !note.empty())
        console.error(std::string(note) + " (" + digestCachePath(result.manifestURL) +
                      "); it was ignored and is rebuilt from this inventory.");
    console.line("Inventory: " + std::to_string(result.entryCount) + " entries (" +
                 std::to_string(result.skipped()) + " skipped) -> " + result.manifestURL);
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

class InventoryCommand final : public Command {
  public:
    std::string_view name() const override { return "inventory"; }
    std::string_view summary() const override {
        return "Record every item of a folder, hashed, in the manifest.";
    }
    std::string_view synopsis() const override {
        return "SOURCE [--root] [--exclude NAME]... [--out DIR] [--force] [--rehash] [--quiet]";
    }
    std::string_view description() const override {
        return "Walks SOURCE once and records every item at any depth with its kind, size,\n"
               "modification time and SHA-256 digest in manifest.csv in the work folder.\n"
               "Symbolic links and unreadable items are recorded as skipped. Ctrl-C stops it\n"
               "with nothing changed. Files unchanged since the last inventory of SOURCE\n"
               "(same device, inode, size, modification and change time) are not read again:\n"
               "their digests come from digests.cache in the work folder, which keeps what a\n"
               "stopped inventory hashed, so the next one resumes. --rehash reads every file.";
    }
    std::span<const OptionDef> options() const override { return options_; }

    int execute(const TypedArguments& arguments, Console& console) override {
        runInventory(inventoryConfig(arguments, console), console);
        return 0;
    }

  private:
    static constexpr std::array options_{Options::root,  Options::exclude, Options::out,
                                         Options::force, Options::rehash,  Options::quiet};
};

}  // namespace

std::unique_ptr<Command> makeInventoryCommand() {
    return std::make_unique<InventoryCommand>();
}

}  // namespace pallisto::cli
