// Properties the readers of the work files keep for every input, whatever its bytes. The fuzz
// targets check them on generated inputs; the test suite replays the corpora and every input
// that once broke a property. Each check returns the empty text when the property holds and a
// description of the breach otherwise.
#pragma once

#include <cstddef>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/codec.h"
#include "core/error.h"
#include "core/manifest_file.h"
#include "core/move_log.h"
#include "core/numbers.h"
#include "core/paths.h"
#include "core/plan_edit.h"
#include "core/plan_file.h"
#include "core/plan_reasons.h"
#include "core/planner.h"
#include "core/records.h"
#include "core/session.h"
#include "core/still_writing.h"
#include "core/text.h"
#include "core/work_folder.h"

namespace pallisto::fuzz {

// A plain, byte-at-a-time reading of the codec's rules, independent of the codec's own fast
// paths, to compare it against.
inline std::optional<Table> referenceDecode(std::string_view text) {
    Table rows;
    Row row;
    std::string field;
    bool inQuotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            inQuotes = true;
        } else if (c == ',') {
            row.push_back(field);
            field.clear();
        } else if (c == '\n' || c == '\r') {
            row.push_back(field);
            field.clear();
            rows.push_back(row);
            row.clear();
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            field += c;
        }
    }
    if (inQuotes) return std::nullopt;
    if (!field.empty() || !row.empty()) {
        row.push_back(field);
        rows.push_back(row);
    }
    return rows;
}

inline std::string describeRows(const Table& table) {
    std::string out = std::to_string(table.size()) + " rows:";
    for (const auto& row : table) {
        out += " [";
        for (std::size_t i = 0; i < row.size(); ++i) out += (i ? "|" : "") + row[i];
        out += "]";
    }
    return out;
}

// The codec agrees with the plain reading, and a decoded table survives encoding: decoding the
// encoded text gives the same table back (a table of no rows encodes as one line feed, which
// reads back as one row holding one empty field), and encoding is then a fixed point.
inline std::string checkCodec(std::string_view text) {
    const auto table = Codec::decode(text);
    const auto expected = referenceDecode(text);
    if (table.has_value() != expected.has_value())
        return table ? "decoded a text that ends inside quotes" : "refused a well-formed text";
    if (!table) return {};
    if (*table != *expected)
        return "decoded " + describeRows(*table) + ", expected " + describeRows(*expected);
    const std::string encoded = Codec::encode(*table);
    const auto again = Codec::decode(encoded);
    if (!again) return "encoded text does not decode";
    const Table want = table->empty() ? Table{Row{std::string()}} : *table;
    if (*again != want) return "round trip gave " + describeRows(*again);
    if (Codec::encode(*again) != encoded) return "encoding is not a fixed point";
    return {};
}

namespace detail {

// The detail a reader must fail with for `table` (nothing when every row is good), given how
// many fields a row has and which texts its checked column accepts.
template <typename KnownRaw>
std::optional<std::string> expectedFailure(const std::optional<Table>& table,
                                           const std::vector<std::string>& header,
                                           std::size_t checkedColumn, KnownRaw known,
                                           const std::function<bool(const Row&)>& rowOk = {}) {
    if (!table) return std::string(Codec::unterminatedQuote);
    if (table->empty() || (*table)[0] != header) return std::string("unexpected header");
    for (std::size_t i = 1; i < table->size(); ++i) {
        const Row& row = (*table)[i];
        if (row.size() != header.size() || !known(row[checkedColumn]) || (rowOk && !rowOk(row)))
            return "bad row " + std::to_string(i + 1);
    }
    return std::nullopt;
}

// A manifest path names an item below the source: not empty, and no component empty, "." or
// ".." (so no leading "/" either).
inline bool itemPath(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = path.find('/', start);
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

inline std::string_view afterMarker(std::string_view text) {
    if (!text.starts_with(ManifestFile::modeMarkerPrefix)) return text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return text.substr(i + 1);
    }
    return text;
}

inline std::string failureText(const PallistoError& e) {
    return std::string(e.what()) + " (case " + std::to_string(static_cast<int>(e.errorCase())) +
           ")";
}

}  // namespace detail

// The manifest reader fails exactly where the format says, with the format's detail, and a
// decoded manifest re-encodes (in the mode its text names) to a text that decodes to equal
// entries and reports the same mode.
inline std::string checkManifest(std::string_view text) {
    const auto table = Codec::decode(detail::afterMarker(text));
    const auto want = detail::expectedFailure(
        table, ManifestFile::header(), 1,
        [](std::string_view k) { return entryKindFromRaw(k).has_value(); },
        [](const Row& row) { return detail::itemPath(row[0]); });
    std::vector<ManifestEntry> entries;
    try {
        entries = ManifestFile::decode(text);
    } catch (const PallistoError& e) {
        if (e.errorCase() != PallistoError::Case::manifestInvalid)
            return "wrong error " + detail::failureText(e);
        if (!want) return "refused a valid manifest: " + detail::failureText(e);
        if (e.payload() != std::vector<std::string>{*want})
            return "detail " + detail::failureText(e) + ", expected " + *want;
        return {};
    }
    if (want) return "accepted a manifest that should fail with " + *want;
    if (entries.size() + 1 != table->size()) return "entry count differs from the rows";
    const RunMode mode = ManifestFile::mode(text);
    const std::string encoded = ManifestFile::encode(entries, mode);
    if (ManifestFile::mode(encoded) != mode) return "re-encoded manifest changed its mode";
    try {
        if (ManifestFile::decode(encoded) != entries) return "round trip changed the entries";
    } catch (const PallistoError& e) {
        return "re-encoded manifest refused: " + detail::failureText(e);
    }
    return {};
}

// The plan reader fails exactly where the format says, and a decoded plan re-encodes to a text
// that decodes to equal entries.
inline std::string checkPlan(std::string_view text) {
    const auto table = Codec::decode(text);
    const auto want = detail::expectedFailure(table, PlanFile::header(), 2, [](std::string_view r) {
        return planRuleFromRaw(r).has_value();
    });
    std::vector<PlanEntry> entries;
    try {
        entries = PlanFile::decode(text);
    } catch (const PallistoError& e) {
        if (e.errorCase() != PallistoError::Case::planInvalid)
            return "wrong error " + detail::failureText(e);
        if (!want) return "refused a valid plan: " + detail::failureText(e);
        if (e.payload() != std::vector<std::string>{*want})
            return "detail " + detail::failureText(e) + ", expected " + *want;
        return {};
    }
    if (want) return "accepted a plan that should fail with " + *want;
    if (entries.size() + 1 != table->size()) return "entry count differs from the rows";
    const std::string encoded = PlanFile::encode(entries);
    try {
        if (PlanFile::decode(encoded) != entries) return "round trip changed the entries";
    } catch (const PallistoError& e) {
        return "re-encoded plan refused: " + detail::failureText(e);
    }
    // The derived views are total on whatever a row holds.
    for (const auto& entry : entries) {
        if (entry.reasons().empty()) return "a row without reasons";
        (void)entry.needsAttention();
    }
    if (PlanSummary::lines(entries).size() != 9) return "summary without nine lines";
    return {};
}

namespace detail {

inline bool writeBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

}  // namespace detail

// The move log reader, given `text` as the content of the file at `scratch`: refuses text that
// is not UTF-8 as a missing log, drops a torn last line and says so, fails exactly where the
// format says, and what it reads re-encodes to a log that reads back as equal entries.
inline std::string checkMoveLog(std::string_view text, const std::string& scratch) {
    if (!detail::writeBytes(scratch, text)) return "cannot write the scratch file";
    std::string_view whole = text;
    const bool torn = !text.empty() && text.back() != '\n';
    if (torn) {
        const auto lastLf = text.rfind('\n');
        whole = text.substr(0, lastLf == std::string_view::npos ? 0 : lastLf + 1);
    }
    std::optional<std::string> want;
    if (!isValidUtf8(text)) {
        want = "logMissing";
    } else {
        const auto table = Codec::decode(whole);
        if (!table) {
            want = std::string(Codec::unterminatedQuote);
        } else if (table->empty() || (*table)[0] != moveLogHeader()) {
            want = "unexpected header";
        } else {
            for (std::size_t i = 1; i < table->size() && !want; ++i) {
                const Row& row = (*table)[i];
                // A move names both places; a folder the run made has no source, no digest and
                // no size.
                const bool move =
                    row.size() == 5 && row[1].starts_with('/') && row[2].starts_with('/');
                const bool folder = row.size() == 5 && row[1].empty() && row[2].starts_with('/') &&
                                    row[3].empty() && row[4].empty();
                if (!move && !folder) want = "bad row " + std::to_string(i + 1);
            }
        }
    }
    MoveLogContents contents;
    try {
        contents = MoveLog::read(scratch);
    } catch (const PallistoError& e) {
        if (!want) return "refused a valid log: " + detail::failureText(e);
        if (*want == "logMissing") {
            if (e.errorCase() != PallistoError::Case::logMissing ||
                e.payload() != std::vector<std::string>{scratch})
                return "non-UTF-8 log gave " + detail::failureText(e);
            return {};
        }
        if (e.errorCase() != PallistoError::Case::logInvalid)
            return "wrong error " + detail::failureText(e);
        if (e.payload() != std::vector<std::string>{*want})
            return "detail " + detail::failureText(e) + ", expected " + *want;
        return {};
    }
    if (want) return "accepted a log that should fail with " + *want;
    if (contents.truncatedTail != torn) return "torn tail misreported";

    std::string encoded;
    Codec::appendRow(encoded, moveLogHeader());
    for (const auto& e : contents.entries)
        Codec::appendRow(
            encoded, {e.timestamp, e.source, e.destination, e.sha256, formatOptionalInt(e.size)});
    if (!detail::writeBytes(scratch, encoded)) return "cannot write the scratch file";
    try {
        const MoveLogContents again = MoveLog::read(scratch);
        if (again.truncatedTail) return "re-encoded log reads as torn";
        if (again.entries != contents.entries) return "round trip changed the entries";
    } catch (const PallistoError& e) {
        return "re-encoded log refused: " + detail::failureText(e);
    }
    return {};
}

// The planner, on any manifest that decodes: one row per top-level entry in text order, each
// from its own source; every row that moves has a destination of its own inside the
// destination root, never one that exists already (compared as plan validation compares);
// skipped rows have none; the plan survives its file. Run once plain and once with filters
// and a destination that already holds some names.
inline std::string checkPlanner(std::string_view text) {
    std::vector<ManifestEntry> manifest;
    try {
        manifest = ManifestFile::decode(text);
    } catch (const PallistoError&) {
        return {};
    }
    std::size_t topLevel = 0;
    for (const auto& e : manifest) topLevel += e.path.find('/') == std::string::npos;

    const std::string sourceRoot = "/src";
    const std::string destRoot = "/dst";
    const auto seed = std::hash<std::string_view>{}(text);
    auto present = [seed](const std::string& location) {
        return ((std::hash<std::string>{}(location) ^ seed) % 4) == 0;
    };
    for (int pass = 0; pass < 2; ++pass) {
        Planner planner{sourceRoot, destRoot};
        if (pass == 0) {
            planner.exists = [](const std::string&) { return false; };
            planner.existingHash = [](const std::string&) { return std::optional<std::string>(); };
        } else {
            planner.exists = present;
            // Existing items hold the digest of the entry with the same name, now and then.
            planner.existingHash = [&](const std::string& location) -> std::optional<std::string> {
                for (const auto& e : manifest) {
                    if (!e.sha256.empty() && lastComponent(location) == e.path) return e.sha256;
                }
                return std::nullopt;
            };
            planner.filters.olderThanDays = static_cast<int>(seed % 60);
            planner.filters.now = TimePoint(std::chrono::seconds(1'700'000'000));
            if (!manifest.empty()) planner.filters.exclude.insert(nameKey(manifest[0].path));
        }
        std::vector<PlanEntry> rows;
        try {
            rows = planner.build(manifest);
        } catch (const std::exception& e) {
            return std::string("planner threw: ") + e.what();
        }
        if (rows.size() != topLevel) return "row count differs from the top-level entries";
        std::set<std::string> keys;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const PlanEntry& row = rows[i];
            if (!row.source.starts_with(sourceRoot)) return "source outside the source root";
            if (i > 0 && textLess(rows[i].source, rows[i - 1].source))
                return "rows out of text order";
            if (row.rule == PlanRule::skipped) {
                if (!row.destination.empty()) return "skipped row with a destination";
                continue;
            }
            if (!row.destination.starts_with(destRoot + "/"))
                return "destination outside the root: " + row.destination;
            if (pass == 1 && present(row.destination))
                return "destination exists already: " + row.destination;
            if (!keys.insert(nameKey(row.destination)).second)
                return "two rows share the destination " + row.destination;
        }
        const std::string encoded = PlanFile::encode(rows);
        try {
            if (PlanFile::decode(encoded) != rows) return "plan changed through its file";
        } catch (const PallistoError& e) {
            return "plan file refused: " + detail::failureText(e);
        }
        for (const auto& row : rows) (void)row.reasons();
    }
    return {};
}

// A subfolder name typed during review (the input up to its first line feed; the first byte
// picks the folder): an accepted name is exactly one component below the chosen category
// folder, so the new destination is root/folder/subfolder/name and nothing else; a refused one
// fails with its problem's sentence.
inline std::string checkPlanEdit(std::string_view input) {
    if (input.empty()) return {};
    const auto pick = static_cast<unsigned char>(input.front());
    input.remove_prefix(1);
    const std::string subfolder(input.substr(0, input.find('\n')));
    const PlanEntry row{"/src/a.pdf", "/dst/doc/a (2).pdf", PlanRule::byExtension, 3, "", ""};
    const auto choices = PlanEdit::folderChoices(row);
    const std::string& folder = choices[pick % choices.size()];
    const auto problem = PlanEdit::subfolderProblem(subfolder);
    std::string destination;
    try {
        destination = PlanEdit::destination(row, "/dst", folder, subfolder);
    } catch (const PallistoError& e) {
        if (!problem || subfolder.empty())
            return "refused an accepted subfolder: " + detail::failureText(e);
        if (e.payload() != std::vector<std::string>{std::string(english(*problem))})
            return "refused with " + detail::failureText(e);
        return {};
    }
    if (problem && !subfolder.empty()) return "accepted a refused subfolder";
    const std::string want = subfolder.empty() ? "/dst/" + folder + "/a (2).pdf"
                                               : "/dst/" + folder + "/" + subfolder + "/a (2).pdf";
    if (destination != want) return "destination " + destination + ", expected " + want;
    const auto components = pathComponents(destination);
    if (components.size() != (subfolder.empty() ? 3u : 4u)) return "subfolder is not one component";
    if (standardizedPath(destination) != destination) return "destination not standard";
    return {};
}

// A work folder whose files hold anything: the input is split at its first two NUL bytes into
// manifest.csv, plan.csv and moves.log (the log also lies beside it as an archived log). The
// inspections never fail, whatever the files hold, and agree on whether a run is open.
inline std::string checkWorkFolder(std::string_view input, const std::string& work) {
    std::string_view parts[3];
    for (int i = 0; i < 2; ++i) {
        const auto nul = input.find('\0');
        parts[i] = input.substr(0, nul);
        input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }
    parts[2] = input;
    const std::string archived = work + "/moves.completed-20240501T093000Z.log";
    if (!detail::writeBytes(work + "/manifest.csv", parts[0]) ||
        !detail::writeBytes(work + "/plan.csv", parts[1]) ||
        !detail::writeBytes(work + "/moves.log", parts[2]) ||
        !detail::writeBytes(archived, parts[2]))
        return "cannot write the work folder";
    try {
        const bool open = Workflow::hasOpenRun(work);
        const auto info = Workflow::openRunInfo(work);
        if (open != info.has_value()) return "hasOpenRun and openRunInfo disagree";
        (void)Workflow::inspectSession({work, "/src", std::string("/dst"), false});
        (void)Workflow::inspectSession({work, "/src", std::nullopt, true});
        const auto runs = Workflow::archivedRuns(work, 5);
        if (runs.size() > 1) return "more archived runs than archived logs";
    } catch (const std::exception& e) {
        return std::string("an inspection failed: ") + e.what();
    }
    return {};
}

// The inventory's findings beside the manifest (writing.csv): whatever decodes encodes to a text
// that decodes to the same findings, and that text is a fixed point.
inline std::string checkWritingFacts(std::string_view text) {
    const auto facts = StillWriting::decode(text);
    if (!facts) return {};
    const std::string encoded = StillWriting::encode(*facts);
    const auto again = StillWriting::decode(encoded);
    if (!again) return "encoded findings do not decode";
    if (*again != *facts) return "round trip changed the findings";
    if (StillWriting::encode(*again) != encoded) return "encoding is not a fixed point";
    for (const auto& item : facts->items)
        if (item.name.empty()) return "decoded an item without a name";
    return {};
}

}  // namespace pallisto::fuzz
