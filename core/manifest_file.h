// The manifest file: optional mode marker, header, one row per entry.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pallisto::ManifestFile {

inline constexpr std::string_view modeMarkerPrefix = "#pallisto mode=";
inline constexpr std::string_view rootMarker = "#pallisto mode=root";

const std::vector<std::string>& header();

std::string encode(const std::vector<ManifestEntry>& entries, RunMode mode);
// Appends the rows of `entries` (no marker, no header) to `out`, as `encode` writes them.
void appendRows(std::string& out, std::span<const ManifestEntry> entries);
// Throws PallistoError::manifestInvalid on the first problem.
std::vector<ManifestEntry> decode(std::string_view text);
RunMode mode(std::string_view text);

// One manifest row as `scan` gives it; the views last only for the call.
struct RowView {
    std::string_view path;
    EntryKind kind = EntryKind::file;
    std::string_view size;
    std::string_view mtime;
    std::string_view sha256;
    std::string_view note;
    std::string_view flags;

    // The row as `decode` gives it.
    ManifestEntry entry() const;
};
using RowSink = std::function<void(const RowView&)>;
// Reads a manifest's text (marker and all) in one pass without keeping its rows. Returns false
// when `decode` would throw; rows before the problem were given.
bool scan(std::string_view text, const RowSink& sink);
// Reads a manifest file in one pass, a piece at a time, without holding its text or its rows.
// Gives the file's mode, or nothing when `load` would throw (unreadable, not UTF-8 or not
// valid); rows before the problem were given. Throws only the system's errors that `load`
// passes on (out of descriptors or memory).
std::optional<RunMode> scanFile(const std::string& path, const RowSink& sink);

// A manifest file read and decoded.
struct Loaded {
    std::vector<ManifestEntry> entries;
    RunMode mode = RunMode::normal;
};
// The text of a manifest file. Throws manifestMissing when it cannot be read, is not a regular
// file or is not UTF-8.
std::string readText(const std::string& path);
// Throws manifestInvalid on the first problem.
Loaded fromText(std::string_view text);
// readText and fromText in one.
Loaded load(const std::string& path);

}  // namespace pallisto::ManifestFile
