#include "cli/completion.h"

#include "cli/command.h"

namespace pallisto::cli {

namespace {

constexpr std::string_view generatedNote =
    "generated from pallisto-cli's option tables when it is built; do not edit.";

// How an option's value completes.
enum class ValueKind { none, folder, file, choice, text };

ValueKind valueKind(const OptionDef& option) {
    if (!option.takesValue()) return ValueKind::none;
    if (!option.choices.empty()) return ValueKind::choice;
    if (option.valueName == "DIR") return ValueKind::folder;
    if (option.valueName == "FILE") return ValueKind::file;
    return ValueKind::text;
}

// Whether the command takes positional arguments (paths): its synopsis starts with one.
bool takesPaths(const Command& command) {
    const std::string_view synopsis = command.synopsis();
    return !synopsis.empty() && synopsis.front() >= 'A' && synopsis.front() <= 'Z';
}

std::string joined(std::span<const std::string_view> words) {
    std::string text;
    for (const std::string_view word : words) text += (text.empty() ? "" : " ") + std::string(word);
    return text;
}

std::string commandNames(const std::vector<std::unique_ptr<Command>>& commands) {
    std::string names;
    for (const auto& command : commands)
        names += (names.empty() ? "" : " ") + std::string(command->name());
    return names;
}

// A text inside single quotes for sh-like shells (bash, zsh).
std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// A text inside single quotes for fish, where \ and ' are escaped with a backslash.
std::string fishQuoted(std::string_view text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "'";
}

// Text inside the brackets and fields of one zsh _arguments entry.
std::string zshSpecText(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '[' || c == ']' || c == ':' || c == '\\') escaped += '\\';
        escaped += c == '\n' ? ' ' : c;
    }
    return escaped;
}

}  // namespace

std::string bashCompletion() {
    const auto commands = allCommands();
    std::string s = "# bash completion for pallisto-cli; " + std::string(generatedNote) + "\n\n";
    s += "_pallisto_cli_paths() {\n"
         "    compopt -o filenames 2>/dev/null\n"
         "    local IFS=$'\\n'\n"
         "    COMPREPLY=($(compgen \"$1\" -- \"$cur\"))\n"
         "}\n\n";
    s += "_pallisto_cli() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev='' at=$((COMP_CWORD - 1))\n"
         "    # \"--out=DIR\" reaches us as three words: --out, = and DIR.\n"
         "    [[ $cur == = ]] && cur=''\n"
         "    (( at > 0 )) && [[ ${COMP_WORDS[at]} == = ]] && at=$((at - 1))\n"
         "    (( at > 0 )) && prev=${COMP_WORDS[at]}\n"
         "    COMPREPLY=()\n"
         "    if (( COMP_CWORD == 1 )); then\n"
         "        COMPREPLY=($(compgen -W '" +
         commandNames(commands) +
         " help --help --version' -- \"$cur\"))\n"
         "        return\n"
         "    fi\n"
         "    local command=${COMP_WORDS[1]}\n"
         "    case $command:$prev in\n";
    for (const auto& command : commands) {
        for (const OptionDef& option : command->options()) {
            const std::string pattern =
                "        " + std::string(command->name()) + ":" + std::string(option.name) + ") ";
            switch (valueKind(option)) {
                case ValueKind::none:
                    break;
                case ValueKind::choice:
                    s += pattern + "COMPREPLY=($(compgen -W '" + joined(option.choices) +
                         "' -- \"$cur\")); return ;;\n";
                    break;
                case ValueKind::folder:
                    s += pattern + "_pallisto_cli_paths -d; return ;;\n";
                    break;
                case ValueKind::file:
                    s += pattern + "_pallisto_cli_paths -f; return ;;\n";
                    break;
                case ValueKind::text:
                    s += pattern + "return ;;\n";
                    break;
            }
        }
    }
    s += "    esac\n"
         "    case $command in\n"
         "        help) COMPREPLY=($(compgen -W '" +
         commandNames(commands) + "' -- \"$cur\")); return ;;\n";
    for (const auto& command : commands) {
        std::string options;
        for (const OptionDef& option : command->options())
            options += std::string(option.name) + " ";
        options += "--help";
        s += "        " + std::string(command->name()) + ")\n";
        if (takesPaths(*command)) {
            s += "            if [[ $cur != -* ]]; then _pallisto_cli_paths -f; return; fi\n";
        }
        s += "            COMPREPLY=($(compgen -W '" + options + "' -- \"$cur\")) ;;\n";
    }
    s += "    esac\n"
         "}\n\n"
         "complete -F _pallisto_cli pallisto-cli\n";
    return s;
}

std::string zshCompletion() {
    const auto commands = allCommands();
    std::string s = "#compdef pallisto-cli\n# zsh completion for pallisto-cli; " +
                    std::string(generatedNote) + "\n\n";
    s += "_pallisto-cli() {\n"
         "  local -a commands\n"
         "  commands=(\n";
    for (const auto& command : commands) {
        s += "    " +
             shellQuoted(std::string(command->name()) + ":" + std::string(command->summary())) +
             "\n";
    }
    s += "  )\n"
         "  if (( CURRENT == 2 )); then\n"
         "    _describe -t commands 'pallisto-cli command' commands\n"
         "    return\n"
         "  fi\n"
         "  local command=${words[2]}\n"
         "  shift words\n"
         "  (( CURRENT-- ))\n"
         "  case $command in\n"
         "    help) _describe -t commands 'pallisto-cli command' commands ;;\n";
    for (const auto& command : commands) {
        s += "    " + std::string(command->name()) + ")\n      _arguments -s";
        for (const OptionDef& option : command->options()) {
            std::string entry = option.repeatable ? "*" : "";
            entry += std::string(option.name) + (option.takesValue() ? "=" : "") + "[" +
                     zshSpecText(option.help) + "]";
            const std::string message = ":" + zshSpecText(option.valueName) + ":";
            switch (valueKind(option)) {
                case ValueKind::none:
                    break;
                case ValueKind::choice:
                    entry += message + "(" + joined(option.choices) + ")";
                    break;
                case ValueKind::folder:
                    entry += message + "_files -/";
                    break;
                case ValueKind::file:
                    entry += message + "_files";
                    break;
                case ValueKind::text:
                    entry += message + " ";
                    break;
            }
            s += " \\\n        " + shellQuoted(entry);
        }
        s += " \\\n        '(- *)'{-h,--help}'[Show this help.]'";
        if (takesPaths(*command)) s += " \\\n        '*:SOURCE:_files'";
        s += "\n      ;;\n";
    }
    s += "  esac\n"
         "}\n\n"
         "_pallisto-cli \"$@\"\n";
    return s;
}

std::string fishCompletion() {
    const auto commands = allCommands();
    std::string s = "# fish completion for pallisto-cli; " + std::string(generatedNote) + "\n\n";
    const std::string complete = "complete -c pallisto-cli";
    s += complete + " -f\n";
    s += complete + " -n __fish_use_subcommand -s h -l help -d 'Show the help.'\n";
    s += complete + " -n __fish_use_subcommand -l version -d 'Show the version.'\n";
    s += complete + " -n __fish_use_subcommand -a help -d 'Show the help of a command.'\n";
    for (const auto& command : commands) {
        s += complete + " -n __fish_use_subcommand -a " + std::string(command->name()) + " -d " +
             fishQuoted(command->summary()) + "\n";
    }
    s += complete + " -n '__fish_seen_subcommand_from help' -a " +
         fishQuoted(commandNames(commands)) + "\n";
    for (const auto& command : commands) {
        const std::string when =
            complete + " -n '__fish_seen_subcommand_from " + std::string(command->name()) + "'";
        s += "\n";
        if (takesPaths(*command)) s += when + " -F\n";
        s += when + " -s h -l help -d 'Show this help.'\n";
        for (const OptionDef& option : command->options()) {
            s += when + " -l " + std::string(option.name.substr(2));
            switch (valueKind(option)) {
                case ValueKind::none:
                    break;
                case ValueKind::choice:
                    s += " -x -a " + fishQuoted(joined(option.choices));
                    break;
                case ValueKind::folder:
                    s += " -x -a '(__fish_complete_directories)'";
                    break;
                case ValueKind::file:
                    s += " -r -F";
                    break;
                case ValueKind::text:
                    s += " -x";
                    break;
            }
            s += " -d " + fishQuoted(option.help) + "\n";
        }
    }
    return s;
}

}  // namespace pallisto::cli
