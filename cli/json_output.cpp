#include "cli/json_output.h"

#include <ostream>

#include "core/text.h"

namespace pallisto::cli {

Json jsonText(std::string_view text) {
    return isValidUtf8(text) ? std::string(text) : escapeInvalidUtf8(text);
}

Json jsonOptional(const std::optional<std::string>& text) {
    return text ? jsonText(std::string_view(*text)) : Json(nullptr);
}

void printJson(Console& console, const Json& document) {
    console.out << document.dump(2) << '\n';
}

}  // namespace pallisto::cli
