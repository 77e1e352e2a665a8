#include "core/codec.h"

#include <array>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstring>

namespace pallisto::Codec {

namespace {

bool needsQuotes(std::string_view field) {
    for (char c : field) {
        if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

void appendField(std::string& out, std::string_view field) {
    if (!needsQuotes(field)) {
        out += field;
        return;
    }
    out += '"';
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

constexpr auto special = [] {
    std::array<bool, 256> table{};
    table[static_cast<unsigned char>(',')] = true;
    table[static_cast<unsigned char>('"')] = true;
    table[static_cast<unsigned char>('\n')] = true;
    table[static_cast<unsigned char>('\r')] = true;
    return table;
}();

// The first comma, double quote, CR or LF in [p, end), or end.
const char* findSpecial(const char* p, const char* end) {
#ifdef __SSE2__
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hits =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, comma), _mm_cmpeq_epi8(chunk, quote)),
                         _mm_or_si128(_mm_cmpeq_epi8(chunk, lf), _mm_cmpeq_epi8(chunk, cr)));
        const int mask = _mm_movemask_epi8(hits);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && !special[static_cast<unsigned char>(*p)]) ++p;
    return p;
}

}  // namespace

void appendRow(std::string& out, const Row& row) {
    for (std::size_t i = 0; i < row.size(); ++i) {
        if (i > 0) out += ',';
        appendField(out, row[i]);
    }
    out += '\n';
}

std::string encode(const Table& table) {
    if (table.empty()) return "\n";
    std::string out;
    for (const auto& row : table) appendRow(out, row);
    return out;
}

bool forEachRow(std::string_view text, RowSink sink, void* context) {
    // Every special character is ASCII, so walking bytes is walking code points. Fields are
    // collected in `row`, whose strings are reused from row to row.
    Row row;
    std::size_t field = 0;  // index of the current field in `row`
    auto current = [&]() -> std::string& {
        if (field >= row.size()) row.resize(field + 1);
        return row[field];
    };
    auto endRow = [&] {
        current();
        row.resize(field + 1);
        const std::size_t width = row.size();
        const bool goOn = sink(context, row);
        for (auto& f : row) f.clear();
        if (row.capacity() < width) row.reserve(width);  // the sink took the whole row
        field = 0;
        return goOn;
    };
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* q = findSpecial(p, end);
        // A field not yet in the row is made from the text at once (one exact allocation).
        if (field < row.size())
            row[field].append(p, q);
        else
            row.emplace_back(p, q);
        if (q == end) break;
        switch (*q) {
            case '"':
                // Inside quotes: up to the closing quote; a doubled quote is one quote.
                p = q + 1;
                for (;;) {
                    const char* close = static_cast<const char*>(
                        std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                    if (close == nullptr) return false;
                    current().append(p, close);
                    if (close + 1 < end && close[1] == '"') {
                        current() += '"';
                        p = close + 2;
                        continue;
                    }
                    p = close + 1;
                    break;
                }
                break;
            case ',':
                current();
                ++field;
                p = q + 1;
                break;
            default:  // line feed, or carriage return with an optional line feed after it
                if (!endRow()) return false;
                p = q + 1;
                if (*q == '\r' && p < end && *p == '\n') ++p;
                break;
        }
    }
    // At the end: a non-empty field, or a row already holding a field, is one more row.
    if (field > 0 || (!row.empty() && !row[0].empty())) return endRow();
    return true;
}

std::optional<Table> decode(std::string_view text) {
    Table rows;
    const bool complete = forEachRow(text, [&rows](Row& row) {
        rows.push_back(std::move(row));
        return true;
    });
    if (!complete) return std::nullopt;
    return rows;
}

std::size_t wholeRowsEnd(std::string_view text, std::size_t& scanned, bool& inQuotes) {
    const char* data = text.data();
    std::size_t cut = 0;
    for (std::size_t at = scanned; at < text.size();) {
        const auto* quote = static_cast<const char*>(std::memchr(data + at, '"', text.size() - at));
        const std::size_t end = quote ? static_cast<std::size_t>(quote - data) : text.size();
        if (!inQuotes) {
            if (const auto* lf = static_cast<const char*>(::memrchr(data + at, '\n', end - at)))
                cut = static_cast<std::size_t>(lf - data) + 1;
        }
        if (!quote) break;
        inQuotes = !inQuotes;
        at = end + 1;
    }
    scanned = text.size();
    return cut;
}

}  // namespace pallisto::Codec
