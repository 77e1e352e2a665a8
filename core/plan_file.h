// The plan file: header and one row per plan entry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pallisto::PlanFile {

const std::vector<std::string>& header();

std::string encode(const std::vector<PlanEntry>& entries);
// Throws PallistoError::planInvalid on the first problem.
std::vector<PlanEntry> decode(std::string_view text);

}  // namespace pallisto::PlanFile
