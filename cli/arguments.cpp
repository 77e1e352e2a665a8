/*
 * Turns a command line into TypedArguments in one pass from left to right, and gives commands the
 * lookups and checks they apply to the result. Parsing knows only the option table, so how many
 * positional arguments are allowed and whether a value is a number are settled afterwards by
 * requirePositionals() and parseCount(). A wrong command line leaves as a UsageError, so no
 * half-parsed result is returned. Doubts that are no errors are collected as notes for the caller
 * to print.
 */
#include "cli/arguments.h"

#include <algorithm>
#include <charconv>

#include "core/text.h"

namespace pallisto::cli {

// Tests for the key, not for a value, because a given flag is stored with an empty string.
bool TypedArguments::has(std::string_view option) const {
    return options.contains(option);
}

// The last occurrence wins for a repeatable option. A flag that was given yields an empty string,
// not nullopt.
std::optional<std::string> TypedArguments::value(std::string_view option) const {
    const auto found = options.find(option);
    if (found == options.end() || found->second.empty()) return std::nullopt;
    return found->second.back();
}

std::vector<std::string> TypedArguments::values(std::string_view option) const {
    const auto found = options.find(option);
    return found == options.end() ? std::vector<std::string>{} : found->second;
}

namespace {

// Matches the full name only, without abbreviations. The pointer leads into the caller's table and
// is valid as long as that table is.
const OptionDef* findOption(std::span<const OptionDef> options, std::string_view name) {
    const auto found = std::find_if(options.begin(), options.end(),
                                    [&](const OptionDef& known) { return known.name == name; });
    return found == options.end() ? nullptr : &*found;
}

// Goes by the placeholder shown in the help, so renaming "DIR" in an option's definition would
// also silence its tilde note.
bool namesAPath(const OptionDef& option) {
    return option.valueName == "DIR" || option.valueName == "FILE";
}

// Adds a note and leaves the value as typed, since a folder may really be named "~".
void noteTilde(TypedArguments& typed, std::string_view what, const std::string& value) {
    if (!value.starts_with('~')) return;
    typed.notes.push_back("note: " + std::string(what) + " '" + escapeForDisplay(value) +
                          "' is taken literally: the shell did not expand '~'.");
}

}  // namespace

TypedArguments parseArguments(std::span<const std::string> arguments,
                              std::span<const OptionDef> options) {
    TypedArguments typed;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // A lone "-" counts as positional, and so does whatever follows "--": "-- --yes" yields
        // the positional argument "--yes".
        if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
            if (argument.empty()) throw UsageError("an empty argument names no folder");
            noteTilde(typed, "argument", argument);
            typed.positionals.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // Splits at the first "=", so "--exclude=a=b" has the value "a=b". Without one, find()
        // returns npos and substr() takes the whole argument as the name.
        const auto equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        // Single-dash options are never looked up, so "-h" is an unknown option here;
        // asksForHelp() has to be consulted first.
        const OptionDef* known = argument.starts_with("--") ? findOption(options, name) : nullptr;
        if (known == nullptr) throw UsageError("unknown option " + escapeForDisplay(name));

        std::string value;
        if (known->takesValue()) {
            if (equals != std::string::npos) {
                value = argument.substr(equals + 1);
            } else if (i + 1 < arguments.size()) {
                // The next argument is taken as it stands, even when it starts with a dash.
                // Advancing i keeps the loop from parsing it a second time.
                value = arguments[++i];
            } else {
                throw UsageError(name + " needs a value (" + std::string(known->valueName) + ")");
            }
            if (value.empty()) throw UsageError(name + " needs a value, not an empty one");
            if (namesAPath(*known)) noteTilde(typed, name, value);
        } else if (equals != std::string::npos) {
            throw UsageError(name + " takes no value");
        }
        if (!known->choices.empty() && std::find(known->choices.begin(), known->choices.end(),
                                                 value) == known->choices.end()) {
            std::string list;
            for (const std::string_view choice : known->choices)
                list += (list.empty() ? "" : ", ") + std::string(choice);
            throw UsageError(name + " needs one of " + list + ", not '" + escapeForDisplay(value) +
                             "'");
        }
        // The first use creates an empty slot. A flag then stores its empty value too, which is
        // how a second "--yes" is noticed as a repeat.
        auto& slot = typed.options[name];
        if (!slot.empty() && !known->repeatable)
            throw UsageError(name + " is given more than once");
        slot.push_back(std::move(value));
    }
    return typed;
}

// Works on the raw arguments without an option table, so "--out --help" asks for help although the
// parser would take "--help" as the folder.
bool asksForHelp(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") return false;
        if (argument == "--help" || argument == "-h") return true;
    }
    return false;
}

// The names serve the message as well as the count: with SOURCE and DEST expected and one argument
// given, index 1 picks "missing DEST".
void requirePositionals(const TypedArguments& arguments,
                        std::initializer_list<std::string_view> names) {
    if (arguments.positionals.size() < names.size()) {
        throw UsageError("missing " + std::string(names.begin()[arguments.positionals.size()]));
    }
    if (arguments.positionals.size() > names.size()) {
        throw UsageError("unexpected argument '" +
                         escapeForDisplay(arguments.positionals[names.size()]) + "'");
    }
}

// from_chars stops at the first character it cannot use, so "12x" fails on stop != end. "-5"
// parses and is refused by the sign test, and a number beyond 64 bits sets the error.
std::int64_t parseCount(std::string_view text, std::string_view option) {
    std::int64_t number = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    if (text.empty() || error != std::errc() || stop != end || number < 0) {
        throw UsageError(std::string(option) + " needs a whole number from 0 up, not '" +
                         escapeForDisplay(text) + "'");
    }
    return number;
}

}  // namespace pallisto::cli
