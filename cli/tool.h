// The tool as a whole: picks the command, prints help and version, and turns failures into
// diagnostics and exit statuses.
#pragma once

#include <span>
#include <string>

#include "cli/console.h"

namespace pallisto::cli {

// Runs the tool on its arguments (without the program name) and returns the exit status.
int runTool(std::span<const std::string> arguments, Console& console);

std::string toolHelp();

}  // namespace pallisto::cli
