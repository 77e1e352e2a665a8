// Command-line parsing, first step: the arguments as typed, checked only against the names and
// arity of a command's options. Each command then turns them into its validated configuration.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pallisto::cli {

// A wrong command line. Reported with a hint to --help, exit status 2, and nothing done.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One option of a command. The same table drives parsing, --help and the shell completions:
// a value named DIR completes as a folder, FILE as a file, and one with choices as those.
struct OptionDef {
    std::string_view name;       // "--dest"
    std::string_view valueName;  // "DIR"; empty for a flag
    std::string_view help;
    bool repeatable = false;
    std::span<const std::string_view> choices = {};  // the only values accepted, when given

    bool takesValue() const { return !valueName.empty(); }
};

// The arguments as typed: positional arguments in order, option values by option name (a flag
// holds one empty value per occurrence).
struct TypedArguments {
    std::vector<std::string> positionals;
    std::map<std::string, std::vector<std::string>, std::less<>> options;
    // Notes for standard error about values taken literally (a "~" the shell left unexpanded).
    std::vector<std::string> notes;

    bool has(std::string_view option) const;
    std::optional<std::string> value(std::string_view option) const;
    std::vector<std::string> values(std::string_view option) const;
};

// Accepts "--name VALUE", "--name=VALUE" and flags, in any order with the positional arguments;
// "--" ends the options. Throws UsageError for unknown options, missing or empty values (an
// empty path would mean the current folder), empty positional arguments, a value given to a
// flag, a value that is not one of the option's choices, and a repeated option that is not
// repeatable. A folder or file value, or a positional argument, that starts with "~" gets a
// note: the shell did not expand it.
TypedArguments parseArguments(std::span<const std::string> arguments,
                              std::span<const OptionDef> options);

// Whether "--help" or "-h" appears before any "--".
bool asksForHelp(std::span<const std::string> arguments);

// Exactly `names.size()` positional arguments, or a UsageError naming the first one missing
// or the first one too many.
void requirePositionals(const TypedArguments& arguments,
                        std::initializer_list<std::string_view> names);

// A decimal whole number from 0 up, for an option such as "--limit"; otherwise a UsageError.
std::int64_t parseCount(std::string_view text, std::string_view option);

}  // namespace pallisto::cli
