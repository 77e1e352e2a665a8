// SPDX-License-Identifier: GPL-3.0-or-later
// Helpers of the inventory tests: a scan of a folder and lookups in its entries.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/inventory.h"
#include "expect_error.h"

namespace pallisto::testing {

inline std::vector<ManifestEntry> scanOf(const std::string& source, bool root = false,
                                         std::set<std::string> exclude = {}, unsigned workers = 0,
                                         std::optional<unsigned> listers = std::nullopt) {
    return Inventory::scan(Inventory::ScanRequest{.source = source,
                                                  .root = root,
                                                  .exclude = std::move(exclude),
                                                  .workers = workers,
                                                  .listingThreads = listers});
}

inline std::vector<std::string> pathsOf(const std::vector<ManifestEntry>& entries) {
    std::vector<std::string> paths;
    for (const auto& e : entries) paths.push_back(e.path);
    return paths;
}

inline const ManifestEntry& entryAt(const std::vector<ManifestEntry>& entries,
                                    const std::string& path) {
    for (const auto& e : entries)
        if (e.path == path) return e;
    static const ManifestEntry none = [] {
        ManifestEntry e;
        e.path = "<absent>";
        return e;
    }();
    ADD_FAILURE() << "no entry " << path;
    return none;
}

inline PallistoError::Case caseOf(const std::function<void()>& run) {
    return errorOf(run).errorCase();
}

}  // namespace pallisto::testing
