/*
 * Builds the JSON values that commands print. Run URLs and folders pass through jsonText first,
 * because nlohmann's dump throws on a string that is not valid UTF-8.
 */
#include "cli/json_output.h"

#include <ostream>

#include "core/text.h"
#include "core/timestamp.h"

namespace pallisto::cli {

Json jsonText(std::string_view text) {
    return isValidUtf8(text) ? std::string(text) : escapeInvalidUtf8(text);
}

Json jsonOptional(const std::optional<std::string>& text) {
    return text ? jsonText(std::string_view(*text)) : Json(nullptr);
}

Json archivedRunJson(const ArchivedRun& run) {
    // Each inner pair starts with a string, so nlohmann reads the outer list as an object, not an
    // array.
    return {{"logURL", jsonText(run.logURL)},
            {"date", formatLogTimestamp(run.date)},
            {"moves", run.moves},
            {"sourceFolder", jsonOptional(run.sourceFolder)},
            {"destinationFolder", jsonOptional(run.destinationFolder)},
            {"automatic", run.automatic}};
}

void printJson(Console& console, const Json& document) {
    console.out << document.dump(2) << '\n';
}

}  // namespace pallisto::cli
