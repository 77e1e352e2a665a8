// The options of an automatic batch as tidy --auto and watch enable take them.
#pragma once

#include "cli/arguments.h"
#include "core/watch_folder.h"

namespace pallisto::cli {

inline constexpr OptionDef settleOption{
    "--settle", "SECONDS",
    "Leave items changed less than SECONDS ago in place (default 120; 0 turns it off)."};

// SOURCE, --root or --dest, --exclude, --older-than and --settle, checked for their form; the
// folders are the core's to check. Paths are made absolute.
WatchOptions watchOptions(const TypedArguments& arguments);

}  // namespace pallisto::cli
