#include "core/manifest_file.h"

#include "core/codec.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/work_folder.h"

namespace pallisto::ManifestFile {

const std::vector<std::string>& header() {
    static const std::vector<std::string> names = {"path",   "kind", "size", "mtime",
                                                   "sha256", "note", "flags"};
    return names;
}

std::string encode(const std::vector<ManifestEntry>& entries, RunMode mode) {
    std::string out;
    out.reserve(64 + entries.size() * 160);
    if (mode == RunMode::root) {
        out += rootMarker;
        out += '\n';
    }
    Codec::appendRow(out, header());
    appendRows(out, entries);
    return out;
}

void appendRows(std::string& out, std::span<const ManifestEntry> entries) {
    Row row(7);
    for (const auto& e : entries) {
        row[0] = e.path;
        row[1] = rawText(e.kind);
        row[2] = formatOptionalInt(e.size);
        row[3] = e.mtime;
        row[4] = e.sha256;
        row[5] = e.note;
        row[6] = e.flags;
        Codec::appendRow(out, row);
    }
}

namespace {

ManifestEntry entryFrom(Row& row, EntryKind kind) {
    return ManifestEntry{std::move(row[0]),  kind,
                         parseInt64(row[2]), std::move(row[3]),
                         std::move(row[4]),  std::move(row[5]),
                         std::move(row[6])};
}

std::optional<EntryKind> kindOf(const Row& row) {
    return row.size() == 7 ? entryKindFromRaw(row[1]) : std::nullopt;
}

std::string_view withoutMarker(std::string_view text) {
    if (text.starts_with(modeMarkerPrefix)) {
        // Drop the marker line: up to the first line feed not directly after a carriage return.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return text.substr(i + 1);
        }
    }
    return text;
}

}  // namespace

std::vector<ManifestEntry> decode(std::string_view text) {
    text = withoutMarker(text);
    // Straight into entries while all is well; otherwise through the whole table, so that
    // errors come in the order the checks are made (an unterminated quote first).
    std::vector<ManifestEntry> entries;
    entries.reserve(text.size() / 128);
    bool sawHeader = false;
    const bool complete = Codec::forEachRow(text, [&](Row& row) {
        if (!sawHeader) return sawHeader = row == header();
        const auto kind = kindOf(row);
        if (!kind) return false;
        entries.push_back(entryFrom(row, *kind));
        return true;
    });
    if (complete && sawHeader) return entries;

    auto table = Codec::decode(text);
    if (!table) throw PallistoError::manifestInvalid(std::string(Codec::unterminatedQuote));
    if (table->empty() || (*table)[0] != header())
        throw PallistoError::manifestInvalid("unexpected header");
    entries.clear();
    for (std::size_t i = 1; i < table->size(); ++i) {
        Row& row = (*table)[i];
        const auto kind = kindOf(row);
        if (!kind) throw PallistoError::manifestInvalid("bad row " + std::to_string(i + 1));
        entries.push_back(entryFrom(row, *kind));
    }
    return entries;
}

bool scan(std::string_view text, const std::function<void(const RowView&)>& sink) {
    bool sawHeader = false;
    const bool complete = Codec::forEachRow(withoutMarker(text), [&](Row& row) {
        if (!sawHeader) return sawHeader = row == header();
        const auto kind = kindOf(row);
        if (!kind) return false;
        sink(RowView{row[0], *kind});
        return true;
    });
    return complete && sawHeader;
}

RunMode mode(std::string_view text) {
    return text.starts_with(rootMarker) ? RunMode::root : RunMode::normal;
}

std::string readText(const std::string& path) {
    auto text = readUtf8File(path);
    if (!text) throw PallistoError::manifestMissing(path);
    return std::move(*text);
}

Loaded fromText(std::string_view text) {
    return Loaded{decode(text), mode(text)};
}

Loaded load(const std::string& path) {
    return fromText(readText(path));
}

}  // namespace pallisto::ManifestFile
