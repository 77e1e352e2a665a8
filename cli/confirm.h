// The typed confirmation before apply and undo: the user types the number of moves.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/console.h"

namespace pallisto::cli {

enum class Confirmed { yes, no, interrupted };

// Asks "Type the number of moves (N) to go on: " on the terminal and reads one line.
// Throws UsageError when standard input is not a terminal: nothing may be moved unasked.
Confirmed askForCount(Console& console, std::int64_t expected);

// The confirmation apply and undo share: nothing to ask with no moves or with --yes; otherwise
// askForCount. Returns nothing when the moves may go on, or else the exit status to end with,
// after saying why on standard error (a count that does not match, or Ctrl-C).
std::optional<int> confirmMoves(Console& console, std::int64_t moves, bool yes);

}  // namespace pallisto::cli
