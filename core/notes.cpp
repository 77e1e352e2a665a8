/*
 * Builds the note texts that plan rows carry.
 */
#include "core/notes.h"

namespace pallisto {

std::string PlanNote::newerThan(std::int64_t days) {
    return SkipNote::forReason(std::string(newerThanText) + std::to_string(days) + " days");
}

std::string joinNoteParts(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        // Tests the text so far, so an empty first part leaves no leading separator.
        if (!out.empty()) out += "; ";
        out += part;
    }
    return out;
}

}  // namespace pallisto
