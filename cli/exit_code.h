// The tool's exit statuses: scripts rely on them.
#pragma once

namespace pallisto::cli::ExitCode {

inline constexpr int ok = 0;             // the command did what was asked
inline constexpr int trouble = 1;        // it ran and found trouble (verify failed, undo conflicts)
inline constexpr int usage = 2;          // the command line was wrong; nothing was done
inline constexpr int failure = 3;        // the operation failed with an error
inline constexpr int interrupted = 130;  // stopped by Ctrl-C (128 + SIGINT)

}  // namespace pallisto::cli::ExitCode
