/*
 * Converts between decimal text and optional 64-bit integers, for fields that may be absent.
 */
#include "core/numbers.h"

#include <charconv>

namespace pallisto {

std::optional<std::int64_t> parseInt64(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        // from_chars accepts a minus but no plus, so the plus was stripped by hand and "+-5" needs
        // refusing here.
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    if (text.empty() || (text.size() == 1 && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Leftover characters, as in "12x", refuse the whole text.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string formatOptionalInt(const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string();
}

}  // namespace pallisto
