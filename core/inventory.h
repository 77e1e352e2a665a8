// The inventory: one depth-first walk of the source folder that records every item with its
// kind, size, modification time and SHA-256 digest, and the run that writes the manifest.
//
// Threads: every call here may run on any thread, and calls on different work folders may run at
// the same time. Only a replacing inventory takes the work-folder lock; a second lock on a folder
// already locked, in this process or another, is refused with runAlreadyOpen. The walk hashes,
// lists folders ahead and hands its rows on on threads of its own; RunControl is called only on
// the calling thread. The sys() table must not change while any call runs.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/notes.h"
#include "core/records.h"
#include "core/still_writing.h"

namespace pallisto {

// The root-mode reason for leaving a top-level item out, or none. `excludeKeys` holds name keys.
std::optional<std::string_view> rootSkipReason(std::string_view name, bool isFolder,
                                               const std::set<std::string>& excludeKeys);
// Whether a name key ends like a download still being written (".part", ".crdownload", ...).
bool isPartialDownloadKey(std::string_view key);
// The reason for leaving a top-level item out: the root-mode rules in root mode, only the
// partial-download rule in normal mode (moving a file a browser is writing breaks the download).
std::optional<std::string_view> topLevelSkipReason(std::string_view name, bool isFolder, bool root,
                                                   const std::set<std::string>& excludeKeys);

namespace Inventory {

// Never recorded, at any depth (exact name).
inline constexpr std::string_view finderMetadataName = ".DS_Store";

struct ScanRequest {
    std::string source{};
    bool root = false;
    std::set<std::string> exclude{};  // names; used only in root mode, for top-level items
    RunControl control = RunControl::none();
    unsigned workers = 0;  // hashing threads; 0: hardware threads less one
    // Threads listing folders ahead of the walk; none: the hardware threads the hashing leaves
    // free, at most 4.
    std::optional<unsigned> listingThreads{};
};

struct ScanResult {
    std::vector<ManifestEntry> entries{};  // walk order
    // Items whose names are not valid UTF-8: left out together with everything beneath them.
    std::int64_t unrepresentableNames = 0;
};

// The entries of the source folder in walk order. Fails with the system error of listing the
// source, or with cancelled. Reports progress (count, 0) before each item and (n, n) at the end.
std::vector<ManifestEntry> scan(const ScanRequest& request);
// The same walk, also counting the names left out.
ScanResult scanCounted(const ScanRequest& request);

}  // namespace Inventory

struct InventoryRequest {
    std::string source{};
    std::optional<std::string> outDir{};  // the work folder; none: the default one
    bool replace = false;
    bool root = false;
    std::vector<std::string> exclude{};
    RunControl control = RunControl::none();
    unsigned workers = 0;  // hashing threads; 0: hardware threads less one
    // Threads listing folders ahead of the walk; none: as for ScanRequest.
    std::optional<unsigned> listingThreads{};
    // Where the items will go, when the caller knows it already (scan): the work folder must not
    // lie inside it either.
    std::vector<std::string> destinationRoots{};
    // An item modified less than this before the walk started is left to the next scan; zero
    // turns the test off. The findings go beside the manifest (StillWriting).
    std::chrono::seconds settle = StillWriting::defaultSettle;
    // Read every file, ignoring the digest cache (it is rebuilt from this run's digests).
    bool rehash = false;
    // The real-time clock in nanoseconds the digest cache stamps its records with; null: the
    // system's. For tests.
    std::int64_t (*clock)() = nullptr;
};

namespace Workflow {

// Walks the source and writes manifest.csv into the work folder. Takes the work-folder lock
// when replacing. Files unchanged since an earlier inventory of the same source (the digest
// cache, digest_cache.h) are not read again unless `rehash`; the manifest is the same either way.
// The rows go to a temporary file as the walk finishes them, so memory does not grow with the tree;
// it becomes the manifest only after a complete walk and is removed when the walk fails or is
// cancelled.
InventoryResult inventory(const InventoryRequest& request);

}  // namespace Workflow

}  // namespace pallisto
