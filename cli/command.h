// The interface every command of the tool implements, one file per command.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.h"
#include "cli/console.h"

namespace pallisto::cli {

class Command {
  public:
    virtual ~Command() = default;

    virtual std::string_view name() const = 0;
    // One line for the tool's command list.
    virtual std::string_view summary() const = 0;
    // What follows "pallisto-cli NAME" in the usage line.
    virtual std::string_view synopsis() const = 0;
    // A few sentences for the command's --help.
    virtual std::string_view description() const = 0;
    virtual std::span<const OptionDef> options() const = 0;

    // Runs the command on its parsed arguments and returns the exit status. Throws UsageError,
    // PallistoError and system errors; the caller reports them.
    virtual int execute(const TypedArguments& arguments, Console& console) = 0;
};

// Every command, in the order of the workflow.
std::vector<std::unique_ptr<Command>> allCommands();

std::string commandHelp(const Command& command);

// Options several commands share, spelled alike everywhere.
namespace Options {
inline constexpr OptionDef out{"--out", "DIR",
                               "Work folder (default: $XDG_DATA_HOME/pallisto, or "
                               "~/.local/share/pallisto)."};
inline constexpr OptionDef root{"--root", "", "Tidy the source folder in place."};
inline constexpr OptionDef dest{"--dest", "DIR", "Destination root, on the source's volume."};
inline constexpr OptionDef exclude{"--exclude", "NAME",
                                   "Leave this top-level name in place (with --root; "
                                   "may be repeated).",
                                   true};
inline constexpr OptionDef olderThan{"--older-than", "DAYS",
                                     "Plan only items at least DAYS days old (with --root)."};
inline constexpr OptionDef settle{"--settle", "SECONDS",
                                  "Leave items changed less than SECONDS before the scan for a "
                                  "later one (default 120; 0: off)."};
inline constexpr OptionDef anyway{"--anyway", "",
                                  "Tidy a home, file-system root, mount root or project "
                                  "folder all the same."};
inline constexpr OptionDef force{"--force", "", "Replace an existing file in the work folder."};
inline constexpr OptionDef quiet{"--quiet", "", "Draw no progress line."};
inline constexpr OptionDef rehash{"--rehash", "",
                                  "Read every file again, ignoring the digest cache."};
inline constexpr OptionDef yes{"--yes", "", "Go on without asking for the typed count."};
inline constexpr OptionDef manifest{"--manifest", "FILE",
                                    "Manifest to use instead of the work folder's."};
inline constexpr OptionDef log{"--log", "FILE", "Move log to use instead of the work folder's."};
inline constexpr OptionDef json{"--json", "", "Print one JSON document instead of the text lines."};
}  // namespace Options

}  // namespace pallisto::cli
