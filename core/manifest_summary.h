// What plan, apply and plan validation need of a manifest: its top-level rows and, for each
// top-level folder, the totals of the files below it. Made in one pass over the rows, so that
// the rows below the top level are never kept.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/manifest_file.h"
#include "core/records.h"

namespace pallisto {

// The files below one top-level folder.
struct FolderTotals {
    std::int64_t bytes = 0;  // sizes added up, an unknown size as 0
    bool flagged = false;    // holds a file with credential content or a credential-like name
    friend bool operator==(const FolderTotals&, const FolderTotals&) = default;
};

using FolderTotalsByName = std::unordered_map<std::string, FolderTotals>;

struct ManifestSummary {
    RunMode mode = RunMode::normal;
    std::vector<ManifestEntry> topLevel;  // in manifest order, a path listed twice twice
    // By the first component of the paths below it.
    FolderTotalsByName folders;

    // The totals of the folder named `name`; zero when nothing is below it.
    FolderTotals totalsOf(std::string_view name) const;

    static ManifestSummary of(const std::vector<ManifestEntry>& entries, RunMode mode);
    // Throws as ManifestFile::fromText.
    static ManifestSummary fromText(std::string_view text);
    // Throws as ManifestFile::load.
    static ManifestSummary load(const std::string& path);
    // As load, with each top-level row handed to `topLevel` as it is read instead of kept (the
    // result's topLevel stays empty), so that a caller indexing them never holds both. Before a
    // file that the one pass refused is read again whole, `restart` is called: the rows given so
    // far no longer count, and the rows of the second reading follow.
    static ManifestSummary load(const std::string& path,
                                const std::function<void(ManifestEntry&& entry)>& topLevel,
                                const std::function<void()>& restart);

    friend bool operator==(const ManifestSummary&, const ManifestSummary&) = default;
};

// The folder totals of a whole list of a manifest's entries.
FolderTotalsByName folderTotals(const std::vector<ManifestEntry>& entries);

}  // namespace pallisto
