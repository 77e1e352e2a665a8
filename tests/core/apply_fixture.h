// Fixtures for validation and apply tests: a source folder on disk, its manifest and plan
// written with the real encoders, and a look at where everything ended up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/records.h"

namespace pallisto::testing {

// The manifest entry of one item below `root` (kind, size, time and digest as a scan records
// them). `relative` is the entry's path.
ManifestEntry scanEntry(const std::string& root, const std::string& relative);

// Entries for every item of `root`, top-level items and everything below them.
std::vector<ManifestEntry> scanTree(const std::string& root);

// A plan row for the top-level item `name` of `root`, going to `destination`. Size and digest
// are taken from `manifest` the way the planner takes them (a folder's size is the total of its
// files).
PlanEntry planRow(const std::vector<ManifestEntry>& manifest, const std::string& root,
                  const std::string& name, const std::string& destination,
                  PlanRule rule = PlanRule::byExtension);

// Writes manifest.csv and plan.csv into `work` (created when missing).
void writeWorkFiles(const std::string& work, const std::vector<ManifestEntry>& manifest,
                    const std::vector<PlanEntry>& plan, RunMode mode = RunMode::normal);

// Sets a fixed modification time (not following a final link), far from now, so that any later
// write shows.
void setMtime(const std::string& path, long seconds = 1000000000);

// Every path below `root`, relative and sorted, folders with a trailing "/".
std::vector<std::string> listTree(const std::string& root);

}  // namespace pallisto::testing
