#include "core/plan_file.h"

#include <array>
#include <cstring>
#include <optional>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/codec.h"
#include "core/error.h"
#include "core/numbers.h"

namespace pallisto::PlanFile {

namespace {

constexpr std::size_t columns = 6;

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
    while (p < end && *p != ',' && *p != '"' && *p != '\n' && *p != '\r') ++p;
    return p;
}

// Reads a plan text row by row into entries, with the codec's rules, without building a table
// first. Nothing when anything is wrong; the caller then finds out what through the codec.
std::optional<std::vector<PlanEntry>> decodeWellFormed(std::string_view text) {
    std::vector<PlanEntry> entries;
    entries.reserve(text.size() / 160);
    std::array<std::string, columns> fields;  // reused, so they keep their capacity
    std::size_t field = 0;                    // index of the current field
    std::size_t rowsDone = 0;
    std::string overflow;  // fields beyond the sixth; their presence makes the row bad
    auto current = [&]() -> std::string& { return field < columns ? fields[field] : overflow; };
    auto finishRow = [&]() -> bool {
        const bool wellSized = field + 1 == columns;
        if (rowsDone++ == 0) {
            if (!wellSized) return false;
            for (std::size_t i = 0; i < columns; ++i) {
                if (fields[i] != header()[i]) return false;
            }
        } else {
            const auto rule = wellSized ? planRuleFromRaw(fields[2]) : std::nullopt;
            if (!rule) return false;
            entries.push_back(PlanEntry{fields[0], fields[1], *rule, parseInt64(fields[3]),
                                        fields[4], fields[5]});
        }
        for (auto& f : fields) f.clear();
        field = 0;
        return true;
    };

    const char* p = text.data();
    const char* const end = p + text.size();
    while (p < end) {
        const char* q = findSpecial(p, end);
        current().append(p, q);
        if (q == end) {
            if (!finishRow()) return std::nullopt;
            p = end;
            break;
        }
        switch (*q) {
            case '"':
                p = q + 1;
                for (;;) {
                    const char* close = static_cast<const char*>(
                        std::memchr(p, '"', static_cast<std::size_t>(end - p)));
                    if (close == nullptr) return std::nullopt;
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
                if (field >= columns) overflow.clear();
                ++field;
                p = q + 1;
                break;
            default:  // line feed, or carriage return with an optional line feed after it
                if (!finishRow()) return std::nullopt;
                p = q + 1;
                if (*q == '\r' && p < end && *p == '\n') ++p;
                break;
        }
    }
    if (field > 0 || !current().empty()) {
        if (!finishRow()) return std::nullopt;
    }
    if (rowsDone == 0) return std::nullopt;
    return entries;
}

}  // namespace

const std::vector<std::string>& header() {
    static const std::vector<std::string> names = {"source", "destination", "rule",
                                                   "size",   "sha256",      "note"};
    return names;
}

std::string encode(const std::vector<PlanEntry>& entries) {
    std::string out;
    out.reserve(64 + entries.size() * 200);
    Codec::appendRow(out, header());
    Row row(6);
    for (const auto& e : entries) {
        row[0] = e.source;
        row[1] = e.destination;
        row[2] = rawText(e.rule);
        row[3] = formatOptionalInt(e.size);
        row[4] = e.sha256;
        row[5] = e.note;
        Codec::appendRow(out, row);
    }
    return out;
}

std::vector<PlanEntry> decode(std::string_view text) {
    if (auto entries = decodeWellFormed(text)) return std::move(*entries);

    // Something is wrong: decode the whole table to report the first problem, in the order the
    // checks are made (an unterminated quote anywhere before any header or row problem).
    auto table = Codec::decode(text);
    if (!table) throw PallistoError::planInvalid(std::string(Codec::unterminatedQuote));
    if (table->empty() || (*table)[0] != header())
        throw PallistoError::planInvalid("unexpected header");
    std::vector<PlanEntry> entries;
    entries.reserve(table->size() - 1);
    for (std::size_t i = 1; i < table->size(); ++i) {
        Row& row = (*table)[i];
        const auto rule = row.size() == 6 ? planRuleFromRaw(row[2]) : std::nullopt;
        if (!rule) throw PallistoError::planInvalid("bad row " + std::to_string(i + 1));
        entries.push_back(PlanEntry{std::move(row[0]), std::move(row[1]), *rule, parseInt64(row[3]),
                                    std::move(row[4]), std::move(row[5])});
    }
    return entries;
}

}  // namespace pallisto::PlanFile
