// What keep, move and restore share: finding the rows their SOURCE arguments name, and one edit
// of the work folder's plan, saved whole under the lock, then validated and reported.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/arguments.h"
#include "cli/console.h"
#include "core/plan_validator.h"
#include "core/records.h"

namespace pallisto::cli {

// The sources of the rows the arguments name: a path (absolute or relative to the working
// folder, through symbolic links to its folder) or an item's name inside the source folder.
// Throws std::runtime_error naming the first argument that is in no row.
std::set<std::string> namedSources(const std::vector<PlanEntry>& rows,
                                   const std::vector<std::string>& arguments);

// The changed rows; `said` receives the line that tells what changed.
using RowsEdit = std::function<std::vector<PlanEntry>(
    std::vector<PlanEntry> rows, const std::set<std::string>& sources,
    const PlanValidator& validator, std::string& said)>;

// Runs the edit on the work folder of --out for the SOURCE arguments, prints what changed and
// the plan's problems after the edit. Returns 0, or 1 when the plan has problems. A throwing
// edit, an unknown SOURCE and an open run save nothing.
int runPlanEdit(const TypedArguments& arguments, Console& console, const RowsEdit& edit);

// "1 item", "3 items".
std::string itemCount(std::size_t count);

}  // namespace pallisto::cli
