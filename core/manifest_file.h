// The manifest file: optional mode marker, header, one row per entry.
#pragma once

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

}  // namespace pallisto::ManifestFile
