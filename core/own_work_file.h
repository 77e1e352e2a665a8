// Which existing files a work-file write may replace. A work folder may be any folder the user
// names, so a `manifest.csv` or `plan.csv` already there may be the user's own: only one whose
// first line (after the manifest's optional mode marker) is our header is replaced.
#pragma once

#include <string>

namespace pallisto {

// Throws outputExists when `location` is a manifest or plan name holding something other than
// one of our own work files (another header, a folder, a link). Nothing there, or any other
// work-file name, passes.
void checkReplaceable(const std::string& location);

}  // namespace pallisto
