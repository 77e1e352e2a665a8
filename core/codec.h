// The delimited text codec shared by every work file: comma-separated fields, double-quote
// quoting, line feed line ends.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// The reader behind `decode`, one row at a time, for readers that build records without a
// table. `sink` gets each row (its fields may be moved from) and returns false to stop.
// Returns true when the whole text was read; false when the sink stopped or the text ends
// inside a quoted field.
using RowSink = bool (*)(void* context, Row& row);
bool forEachRow(std::string_view text, RowSink sink, void* context);

template <typename F>
bool forEachRow(std::string_view text, F&& sink) {
    using Sink = std::remove_reference_t<F>;
    return forEachRow(
        text, [](void* context, Row& row) { return (*static_cast<Sink*>(context))(row); },
        static_cast<void*>(&sink));
}

// For readers that take a file a piece at a time: the end of the last whole row in `text`
// (just after its line feed), 0 when none is whole yet; a line feed inside a quoted field ends
// no row. Looks only at the bytes from `scanned` on, where `inQuotes` tells whether that point
// lies inside quotes, and leaves both at the end of `text`, so each byte is looked at once
// however the text arrives (subtract the bytes a caller drops from `scanned`).
std::size_t wholeRowsEnd(std::string_view text, std::size_t& scanned, bool& inQuotes);

}  // namespace Codec

}  // namespace pallisto
