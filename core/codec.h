// The delimited text codec shared by every work file: comma-separated fields, double-quote
// quoting, line feed line ends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pallisto {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

namespace Codec {

inline constexpr std::string_view unterminatedQuote = "unterminated quoted field";

// Appends one encoded row and its line feed to `out`.
void appendRow(std::string& out, const Row& row);
std::string encode(const Table& table);
// Nothing when the text ends inside a quoted field ("unterminated quoted field").
std::optional<Table> decode(std::string_view text);

}  // namespace Codec

}  // namespace pallisto
