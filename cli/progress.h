// The progress line drawn on standard error while a long operation runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "cli/arguments.h"
#include "cli/console.h"
#include "core/records.h"

namespace pallisto::cli {

class ProgressLine {
  public:
    // Draws only when `enabled` (standard error is a terminal and --quiet was not given).
    // `unit` names what is counted ("entries", "moves").
    ProgressLine(Console& console, bool enabled, std::string label, std::string unit);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Count, total when known (not 0), rate and elapsed time; redrawn at most ten times a second.
    void update(std::int64_t done, std::int64_t total);
    // Removes the line, so that the final output starts on a clean line.
    void clear();

  private:
    using Clock = std::chrono::steady_clock;
    Console& console_;
    bool enabled_;
    std::string label_;
    std::string unit_;
    Clock::time_point start_;
    Clock::time_point lastDraw_;
    bool drawn_ = false;
};

// Whether a long operation draws its progress line: on a terminal, unless --quiet.
bool drawsProgress(const TypedArguments& arguments, const Console& console);

// The progress text itself, e.g. "Apply: 12 of 40 moves, 8/s, 0:01".
std::string progressText(std::string_view label, std::string_view unit, std::int64_t done,
                         std::int64_t total, std::chrono::milliseconds elapsed);

// A RunControl whose cancellation is Ctrl-C and whose progress feeds `line`.
//
// Test hook, for the end-to-end tests only: when PALLISTO_TEST_PROGRESS_DELAY_US is set, every
// progress report (the core makes one before each item or move) first waits that many
// microseconds, so that a test can interrupt a run half-way without racing it.
RunControl interruptibleControl(ProgressLine& line);

}  // namespace pallisto::cli
