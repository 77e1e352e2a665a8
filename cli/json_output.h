// JSON documents for scripts: one document on standard output in place of a command's lines.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cli/console.h"
#include "core/session.h"

namespace pallisto::cli {

// Objects keep their fields in the order they are written, the order of the core's records.
using Json = nlohmann::ordered_json;

// A JSON string of a text. JSON holds only Unicode, so bytes that are not UTF-8 (a hostile
// name on disk) are written as \xHH, the notation the core uses for them.
Json jsonText(std::string_view text);
// The text, or null when it is absent.
Json jsonOptional(const std::optional<std::string>& text);

// The name of an enumeration's case, for JSON, from a table of names in declaration order;
// `last` is the enumeration's last case, so that a case added without a name fails to compile.
template <auto last, typename Enum, std::size_t N>
std::string_view caseName(Enum value, const std::array<std::string_view, N>& names) {
    static_assert(static_cast<std::size_t>(last) + 1 == N, "a case has no name");
    const auto at = static_cast<std::size_t>(value);
    return at < N ? names[at] : std::string_view("unknown");
}

// An earlier run as `runs` and `status` write it.
Json archivedRunJson(const ArchivedRun& run);

// Writes the document, indented, and a line feed.
void printJson(Console& console, const Json& document);

}  // namespace pallisto::cli
