#include "core/plan_file.h"

#include <optional>

#include "core/codec.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/work_folder.h"

namespace pallisto::PlanFile {

namespace {

std::optional<PlanRule> ruleOf(const Row& row) {
    return row.size() == 6 ? planRuleFromRaw(row[2]) : std::nullopt;
}

// Reads a plan straight into entries. Nothing when anything is wrong; the caller then finds out
// what through the whole table, so that errors come in the order the checks are made.
std::optional<std::vector<PlanEntry>> decodeWellFormed(std::string_view text) {
    std::vector<PlanEntry> entries;
    entries.reserve(text.size() / 160);
    bool sawHeader = false;
    const bool complete = Codec::forEachRow(text, [&](Row& row) {
        if (!sawHeader) return sawHeader = row == header();
        const auto rule = ruleOf(row);
        if (!rule) return false;
        entries.push_back(PlanEntry{std::move(row[0]), std::move(row[1]), *rule, parseInt64(row[3]),
                                    std::move(row[4]), std::move(row[5])});
        return true;
    });
    if (!complete || !sawHeader) return std::nullopt;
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
    appendHeader(out);
    appendRows(out, entries);
    return out;
}

void appendHeader(std::string& out) {
    Codec::appendRow(out, header());
}

void appendRows(std::string& out, std::span<const PlanEntry> entries) {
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
        const auto rule = ruleOf(row);
        if (!rule) throw PallistoError::planInvalid("bad row " + std::to_string(i + 1));
        entries.push_back(PlanEntry{std::move(row[0]), std::move(row[1]), *rule, parseInt64(row[3]),
                                    std::move(row[4]), std::move(row[5])});
    }
    return entries;
}

}  // namespace pallisto::PlanFile

namespace pallisto::PlanFile {

namespace {

bool scanRows(std::string_view text, bool& sawHeader,
              const std::function<void(const RowView&)>& sink) {
    return Codec::forEachRow(text, [&](Row& row) {
        if (!sawHeader) return sawHeader = row == header();
        const auto rule = ruleOf(row);
        if (!rule) return false;
        sink(RowView{row[0], row[1], *rule});
        return true;
    });
}

}  // namespace

bool scan(std::string_view text, const std::function<void(const RowView&)>& sink) {
    bool sawHeader = false;
    return scanRows(text, sawHeader, sink) && sawHeader;
}

std::optional<bool> scanFileChecked(const std::string& path,
                                    const std::function<void(const RowView&)>& sink) {
    // After a row that does not decode, the rest is still read to tell text from other bytes.
    bool sawHeader = false;
    bool decodes = true;
    if (!forEachPieceOfRows(path, [&](std::string_view text, bool) {
            if (decodes) decodes = scanRows(text, sawHeader, sink);
            return true;
        }))
        return std::nullopt;
    return decodes && sawHeader;
}

std::optional<PlanRows> decodeFile(const std::string& path) {
    PlanRows rows;
    bool sawHeader = false;
    const bool complete = forEachPieceOfRows(path, [&](std::string_view text, bool) {
        return Codec::forEachRow(text, [&](Row& row) {
            if (!sawHeader) return sawHeader = row == header();
            const auto rule = ruleOf(row);
            if (!rule) return false;
            rows.add(row[0], row[1], *rule, parseInt64(row[3]), row[4], row[5]);
            return true;
        });
    });
    if (!complete || !sawHeader) return std::nullopt;
    return rows;
}

bool scanFile(const std::string& path, const std::function<void(const RowView&)>& sink) {
    // The pieces end where rows end, so they read as the whole text does.
    bool sawHeader = false;
    return forEachPieceOfRows(path, [&](std::string_view text,
                                        bool) { return scanRows(text, sawHeader, sink); }) &&
           sawHeader;
}

}  // namespace pallisto::PlanFile
