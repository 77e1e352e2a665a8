#include "core/manifest_file.h"

#include <cstring>

#include "core/codec.h"
#include "core/error.h"
#include "core/numbers.h"
#include "core/sys.h"
#include "core/text.h"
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

// A path the walk can have written: relative to the source, every component a real name. One
// that is empty, starts with "/" or holds an empty, "." or ".." component would name the source
// itself, its parent or something outside it.
bool isItemPath(std::string_view path) {
    if (path.empty()) return false;
    for (std::size_t start = 0;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// The kind of a well-formed row; nothing for a row that is not one.
std::optional<EntryKind> kindOf(const Row& row) {
    if (row.size() != 7 || !isItemPath(row[0])) return std::nullopt;
    return entryKindFromRaw(row[1]);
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

ManifestEntry RowView::entry() const {
    return ManifestEntry{std::string(path),   kind,
                         parseInt64(size),    std::string(mtime),
                         std::string(sha256), std::string(note),
                         std::string(flags)};
}

namespace {

// Gives the rows of `body` (text without the marker line) to `sink`, the header first, which
// is checked and not given. `sawHeader` carries over from one piece of a text to the next.
bool scanRows(std::string_view body, bool& sawHeader, const RowSink& sink) {
    return Codec::forEachRow(body, [&](Row& row) {
        if (!sawHeader) return sawHeader = row == header();
        const auto kind = kindOf(row);
        if (!kind) return false;
        sink(RowView{row[0], *kind, row[2], row[3], row[4], row[5], row[6]});
        return true;
    });
}

}  // namespace

bool scan(std::string_view text, const RowSink& sink) {
    bool sawHeader = false;
    return scanRows(withoutMarker(text), sawHeader, sink) && sawHeader;
}

std::optional<RunMode> scanFile(const std::string& path, const RowSink& sink) {
    // Opened as readWholeFile opens it, so that a file it refuses is refused here too.
    struct stat st {};
    const UniqueFd fd = openRegularFile(path, st);
    if (!fd.valid()) return std::nullopt;

    // The text is read a piece at a time and handed on up to the last line feed outside quotes
    // (a row's end, and a code point boundary); the rest waits for the next piece.
    std::string buffer;
    std::size_t scanned = 0;  // bytes of `buffer` looked at for the marker's end or quotes
    bool inQuotes = false;    // after `scanned` bytes
    bool started = false;     // the mode is known and the marker line dropped
    bool sawHeader = false;
    RunMode runMode = RunMode::normal;
    for (bool atEnd = false; !atEnd;) {
        const std::optional<bool> end = appendPiece(fd.get(), buffer, path);
        if (!end) return std::nullopt;
        atEnd = *end;
        const char* data = buffer.data();

        if (!started) {
            // As withoutMarker: the marker line ends at the first line feed not directly after
            // a carriage return; without one, the whole text is the body.
            std::size_t bodyStart = 0;
            if (buffer.size() < modeMarkerPrefix.size()) {
                if (!atEnd && modeMarkerPrefix.starts_with(buffer)) continue;
            } else if (buffer.starts_with(modeMarkerPrefix)) {
                std::size_t at = scanned;
                while (at < buffer.size() &&
                       !(data[at] == '\n' && (at == 0 || data[at - 1] != '\r')))
                    ++at;
                scanned = at;
                if (at < buffer.size())
                    bodyStart = at + 1;
                else if (!atEnd)
                    continue;
            }
            runMode = mode(buffer);
            buffer.erase(0, bodyStart);
            data = buffer.data();
            scanned = 0;
            started = true;
        }

        std::size_t cut = buffer.size();
        if (!atEnd) {
            cut = Codec::wholeRowsEnd(buffer, scanned, inQuotes);
            if (cut == 0) continue;
        }
        const std::string_view rows(data, cut);
        if (!isValidUtf8(rows) || !scanRows(rows, sawHeader, sink)) return std::nullopt;
        buffer.erase(0, cut);
        scanned -= cut;
    }
    if (!sawHeader) return std::nullopt;
    return runMode;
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
