// Shell completion scripts for bash, zsh and fish, written from the commands' own option
// tables at build time, so that they cannot drift from what the tool accepts.
#pragma once

#include <string>

namespace pallisto::cli {

// Each script completes the commands, their options, option values that have choices, and
// paths for DIR and FILE values and for positional arguments.
std::string bashCompletion();
std::string zshCompletion();
std::string fishCompletion();

}  // namespace pallisto::cli
