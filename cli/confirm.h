// The typed confirmation before apply and undo: the user types the number of moves.
#pragma once

#include <cstdint>

#include "cli/console.h"

namespace pallisto::cli {

enum class Confirmed { yes, no, interrupted };

// Asks "Type the number of moves (N) to go on: " on the terminal and reads one line.
// Throws UsageError when standard input is not a terminal: nothing may be moved unasked.
Confirmed askForCount(Console& console, std::int64_t expected);

// What a refused confirmation prints.
inline constexpr std::string_view countMismatchMessage =
    "the typed count does not match; nothing was moved.";

}  // namespace pallisto::cli
