// Decimal integers as the work files write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pallisto {

// An optional leading "+" or "-", then one or more ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parseInt64(std::string_view text);
// Decimal digits, or the empty text when absent.
std::string formatOptionalInt(const std::optional<std::int64_t>& value);

}  // namespace pallisto
