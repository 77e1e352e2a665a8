// The work folder's plan as the review, keep, move and restore commands show it: the rows, their
// validation problems, and the texts of reasons, sizes and problems.
#pragma once

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/json_output.h"
#include "core/case_names.h"
#include "core/plan_reasons.h"
#include "core/plan_validator.h"
#include "core/records.h"
#include "core/still_writing.h"

namespace pallisto::cli {

struct PlanReview {
    std::string workFolder;
    std::vector<PlanEntry> rows;
    std::vector<PlanProblem> problems;
    // Indexes into `problems` of the problems naming each source, in their order.
    std::unordered_map<std::string, std::vector<std::size_t>> problemsBySource;
    // When the items the inventory found still being written settle, by name.
    std::unordered_map<std::string, TimePoint> settlesAt{};

    // The rows of the work folder's plan and their problems. Throws planMissing, planInvalid,
    // manifestMissing and manifestInvalid.
    static PlanReview load(const std::string& workFolder);
    // These rows and their problems, validated against the manifest and the disk, with the
    // work folder's log if one is open.
    static PlanReview of(const std::string& workFolder, std::vector<PlanEntry> rows,
                         const PlanValidator& validator);

    std::vector<const PlanProblem*> problemsOf(const PlanEntry& row) const;
    // Minutes until a row still being written settles, when it waits for its settle time.
    std::optional<std::int64_t> settleMinutes(const PlanEntry& row) const;
};

// The work folder's manifest read into a validator on a thread of its own, so that reading
// the plan meanwhile costs no extra time. get() throws manifestMissing and manifestInvalid.
std::future<PlanValidator> loadValidator(const std::string& workFolder);

// The size as byteText writes it ("999 B", "1.5 kB"), or "-" when it is unknown.
std::string sizeText(std::optional<std::int64_t> size);
// With `settleMinutes`, a row still being written says when it settles.
std::string reasonText(const PlanReason& reason,
                       std::optional<std::int64_t> settleMinutes = std::nullopt);
// A problem with its label in front, when it has one.
std::string problemLine(const PlanProblem& problem);

Json problemJson(const PlanProblem& problem);

}  // namespace pallisto::cli
