/*
 * Turns the raw arguments into one command run and an exit status. The first argument is answered
 * directly as help or version, or looked up among the commands; the rest is then parsed against
 * that command's own options and handed to its execute. Commands report failure by throwing, and
 * the handlers at the end of runTool map each kind of exception to a message and a status. Help
 * texts are built from the same command objects, so they follow the command list.
 */
#include "cli/tool.h"

#include <algorithm>
#include <ostream>
#include <system_error>

#include "cli/command.h"
#include "cli/exit_code.h"
#include "cli/stages.h"
#include "core/error.h"
#include "core/text.h"

namespace pallisto::cli {

namespace {

constexpr std::string_view version = PALLISTO_VERSION;

// An empty command gives the hint for the tool as a whole, which is what a mistyped command name
// needs.
std::string tryHelp(std::string_view command) {
    std::string hint = "Try '" + std::string(toolName);
    if (!command.empty()) hint += " " + std::string(command);
    return hint + " --help'.";
}

// For errors in how the tool was called: the message, the help hint on the next line, and the
// usage status for the caller to return.
int usageError(Console& console, std::string_view message, std::string_view command) {
    console.error(std::string(message) + "\n" + tryHelp(command));
    return ExitCode::usage;
}

}  // namespace

std::string toolHelp() {
    std::string text = "Usage: " + std::string(toolName) + " COMMAND [OPTIONS]\n" + "       " +
                       std::string(toolName) + " --help | --version\n\n" +
                       "Tidies one folder by moving each top-level item into category folders, "
                       "proves\nafterwards that nothing was lost, and can put everything back. "
                       "Every stage\nleaves a plain-text file in the work folder.\n\nCommands:\n";
    const auto commands = allCommands();
    // A first pass finds the longest name, the second pads to it plus two spaces. If the longest
    // were watch (5), tidy (4) would get 5 - 4 + 2 = 3 spaces and watch 2.
    std::size_t width = 0;
    for (const auto& command : commands) width = std::max(width, command->name().size());
    for (const auto& command : commands) {
        text += "  " + std::string(command->name()) +
                std::string(width - command->name().size() + 2, ' ') +
                std::string(command->summary()) + "\n";
    }
    text += "\nRun '" + std::string(toolName) + " COMMAND --help' for a command's options.\n";
    return text;
}

int runTool(std::span<const std::string> arguments, Console& console) {
    if (arguments.empty()) {
        // Nothing was asked for, so the help goes to the error stream with the usage status; an
        // explicit --help writes it to the output with ok.
        console.err << toolHelp();
        return ExitCode::usage;
    }
    const std::string& first = arguments.front();
    if (first == "--help" || first == "-h") {
        console.out << toolHelp();
        return ExitCode::ok;
    }
    if (first == "--version") {
        console.out << toolName << " " << version << "\n";
        return ExitCode::ok;
    }

    // Owns the command objects for the rest of the call; the lambda, the iterators and the command
    // reference below all point into it.
    auto commands = allCommands();
    auto find = [&](std::string_view name) {
        return std::find_if(commands.begin(), commands.end(),
                            [&](const auto& command) { return command->name() == name; });
    };
    // "help" and "help COMMAND" too, since people type them.
    if (first == "help") {
        if (arguments.size() == 1) {
            console.out << toolHelp();
            return ExitCode::ok;
        }
        // Only the word after help is looked up; further words are ignored.
        const auto wanted = find(arguments[1]);
        if (wanted == commands.end()) {
            return usageError(console, "unknown command '" + escapeForDisplay(arguments[1]) + "'",
                              "");
        }
        console.out << commandHelp(**wanted);
        return ExitCode::ok;
    }
    const auto found = find(first);
    if (found == commands.end()) {
        return usageError(console,
                          first.starts_with("-")
                              ? "unknown option " + escapeForDisplay(first)
                              : "unknown command '" + escapeForDisplay(first) + "'",
                          "");
    }
    Command& command = **found;
    const auto rest = arguments.subspan(1);
    // Asked before parsing, so a request for help is answered without the other arguments being
    // checked.
    if (asksForHelp(rest)) {
        console.out << commandHelp(command);
        return ExitCode::ok;
    }

    // Parsing is inside the try as well, so a bad option and a failure in the command take the
    // same way out. Handlers are tried from the top: std::exception must stay last, since it would
    // also catch a std::system_error.
    try {
        const TypedArguments typed = parseArguments(rest, command.options());
        for (const std::string& note : typed.notes) console.error(note);
        return command.execute(typed, console);
    } catch (const RefusedSource& error) {
        console.error(error.what());
        // Has the usage status but no help hint, unlike a UsageError.
        return ExitCode::usage;
    } catch (const UsageError& error) {
        return usageError(console, error.what(), command.name());
    } catch (const PallistoError& error) {
        console.error(error.errorDescription());
        // A cancelled run gets its own status, so a script can tell it from a failure.
        return error.errorCase() == PallistoError::Case::cancelled ? ExitCode::interrupted
                                                                   : ExitCode::failure;
    } catch (const std::system_error& error) {
        console.error(error.what());
        return ExitCode::failure;
    } catch (const std::exception& error) {
        console.error(error.what());
        return ExitCode::failure;
    }
}

std::string commandHelp(const Command& command) {
    std::string text = "Usage: " + std::string(toolName) + " " + std::string(command.name());
    if (!command.synopsis().empty()) text += " " + std::string(command.synopsis());
    text += "\n\n" + std::string(command.description()) + "\n\nOptions:\n";

    // The left column is put together here and so owned; the help text is only viewed and must
    // outlive the rows.
    std::vector<std::pair<std::string, std::string_view>> rows;
    for (const OptionDef& option : command.options()) {
        std::string left(option.name);
        if (option.takesValue()) left += " " + std::string(option.valueName);
        rows.emplace_back(std::move(left), option.help);
    }
    // No command lists this option, because runTool handles it before parsing. Added before the
    // width is measured, it keeps the column at least 10 wide: a 5-character --yes then gets at
    // least 10 - 5 + 2 = 7 spaces.
    rows.emplace_back("-h, --help", "Show this help.");
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    for (const auto& [left, help] : rows) {
        text += "  " + left + std::string(width - left.size() + 2, ' ') + std::string(help) + "\n";
    }
    return text;
}

}  // namespace pallisto::cli
