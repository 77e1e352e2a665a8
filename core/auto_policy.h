// The automatic policy: which plan rows an unattended batch may move. Every row that is not
// plainly safe stays in place, kept as a review edit keeps it, with a note that says why, so
// the plan file is the one a review would have written.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pallisto {

// Why a row stays, in the order the policy tests them.
enum class AutoKeep {
    keptByUser,  // kept in place in an earlier review of this source
    settling,    // changed less than the settle time before the inventory
    credential,  // credential content or a credential-like name, inside or on the item
    duplicate,
    folder,
    renamed,  // its destination name was changed to avoid a clash
    problem,  // validation found something wrong with the row
};

inline constexpr AutoKeep allAutoKeeps[] = {
    AutoKeep::keptByUser, AutoKeep::settling, AutoKeep::credential, AutoKeep::duplicate,
    AutoKeep::folder,     AutoKeep::renamed,  AutoKeep::problem};

// The English reason, as the row's note and the tool say it.
std::string_view english(AutoKeep reason);

// What the policy knows of a row beyond the row itself.
struct AutoRowFacts {
    bool isFolder = false;    // the manifest records a folder
    bool settling = false;    // see settlingNames
    bool hasProblem = false;  // validation reported a problem for the row's source
    bool keptBefore = false;  // its name is among the names the user kept
};

namespace AutoPolicy {

inline constexpr std::string_view notePrefix = "skipped: not moved automatically: ";

// Why the row stays, or nothing when an unattended batch may move it. Rows that are skipped
// already are left to their own reason (nothing).
std::optional<AutoKeep> keepReason(const PlanEntry& row, const AutoRowFacts& facts);
// The row kept in place for `reason`: a skipped row with an empty destination.
PlanEntry keep(const PlanEntry& row, AutoKeep reason);
// The policy's reason read back from a row's note, or nothing.
std::optional<AutoKeep> reasonOf(const PlanEntry& row);

// The top-level names (as written in the manifest) whose own modification time, or that of any
// entry below them, lies less than `settle` before `now`, or is unknown. The one place that
// decides whether an item is still settling; the inventory's writer detection adds to it.
std::set<std::string> settlingNames(const std::string& manifestURL, std::chrono::seconds settle,
                                    TimePoint now);
// The first moment one of those items will have settled, from the same manifest; nothing when
// none is settling (items whose time is unknown never settle).
std::optional<TimePoint> settledAt(const std::string& manifestURL, std::chrono::seconds settle,
                                   TimePoint now);

}  // namespace AutoPolicy

// The case's name in code, for test failures and logs.
std::ostream& operator<<(std::ostream& out, AutoKeep value);

}  // namespace pallisto
