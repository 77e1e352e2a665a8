// The progress line drawn on standard error while a long operation runs.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "cli/arguments.h"
#include "cli/console.h"
#include "core/records.h"

namespace pallisto::cli {

class ProgressLine {
  public:
    // Draws only when `enabled` (standard error is a terminal and --quiet was not given).
    // `unit` names what is counted ("entries", "moves"). With `countsBytes` the line also shows
    // the bytes the core reads (bytes()) and their rate.
    ProgressLine(Console& console, bool enabled, std::string label, std::string unit,
                 bool countsBytes = false);
    ~ProgressLine() { clear(); }
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // Count and total when known (not 0); callable from the operation's thread. The line is
    // drawn by a timer of its own ten times a second, so it moves while a large file is read.
    void update(std::int64_t done, std::int64_t total);
    // The counter the core adds the bytes it reads to (RunControl::bytesRead).
    std::atomic<std::int64_t>* bytes() { return countsBytes_ ? &bytes_ : nullptr; }
    // The files an inventory took from its digest cache (RunControl::reuse), shown once any was.
    DigestReuse* reuse() { return countsBytes_ ? &reuse_ : nullptr; }
    // Stops the timer and removes the line, so that the final output starts on a clean line.
    void clear();

  private:
    using Clock = std::chrono::steady_clock;
    void draw();

    Console& console_;
    bool enabled_;
    std::string label_;
    std::string unit_;
    bool countsBytes_;
    Clock::time_point start_;
    std::atomic<std::int64_t> done_{0};
    std::atomic<std::int64_t> total_{0};
    std::atomic<std::int64_t> bytes_{0};
    DigestReuse reuse_;
    std::atomic<bool> reported_{false};
    bool drawn_ = false;  // touched by the timer, and by clear() after the timer ended
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread timer_;
};

// Whether a long operation draws its progress line: on a terminal, unless --quiet.
bool drawsProgress(const TypedArguments& arguments, const Console& console);

// The progress text itself, e.g. "Apply: 12 of 40 moves (30%), 8/s, 0:01", or with bytes
// "Verify: 3 of 21 entries (14%), 1/s, 2.1 GB at 700.0 MB/s, 0:03", and with files taken from
// the digest cache (unchanged, files) "..., 2.1 GB at 700.0 MB/s, 12,400 of 12,512 unchanged,
// 0:03".
std::string progressText(std::string_view label, std::string_view unit, std::int64_t done,
                         std::int64_t total, std::optional<std::int64_t> bytes,
                         std::chrono::milliseconds elapsed,
                         std::optional<std::pair<std::int64_t, std::int64_t>> unchanged = {});

// "12,400 of 12,512 unchanged": files taken from the digest cache of the files finished.
std::string unchangedText(std::int64_t unchanged, std::int64_t files);
// A count with its thousands grouped by commas: "12,512".
std::string groupedCount(std::int64_t count);

// A byte count in 1000-based units: "999 B", "1.2 kB", "3.4 GB".
std::string byteText(std::int64_t bytes);

// A RunControl whose cancellation is Ctrl-C and whose progress feeds `line`.
//
// Test hook, for the end-to-end tests only: when PALLISTO_TEST_PROGRESS_DELAY_US is set, every
// progress report (the core makes one before each item or move) first waits that many
// microseconds, so that a test can interrupt a run half-way without racing it.
RunControl interruptibleControl(ProgressLine& line);

}  // namespace pallisto::cli
