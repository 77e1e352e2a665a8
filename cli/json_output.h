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

// An earlier run as `runs` and `status` write it.
Json archivedRunJson(const ArchivedRun& run);

// Writes the document, indented, and a line feed.
void printJson(Console& console, const Json& document);

}  // namespace pallisto::cli
