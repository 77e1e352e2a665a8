/*
 * Shows one self-rewriting progress line on the error stream and formats the numbers in it. The
 * working code calls update, which only stores atomics, while a timer thread reads them and draws
 * at a fixed interval, so reporting never waits for the terminal. clear stops and joins that
 * thread before it erases the line, so no redraw can follow it. interruptibleControl connects a
 * line to a core run.
 */
#include "cli/progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <ostream>
#include <thread>

#include "cli/command.h"
#include "cli/interrupt.h"

namespace pallisto::cli {

namespace {
constexpr auto redrawInterval = std::chrono::milliseconds(100);
}

bool drawsProgress(const TypedArguments& arguments, const Console& console) {
    // The line is redrawn with control sequences, which would only clutter a file or a pipe.
    return console.errIsTerminal && !arguments.has(Options::quiet.name);
}

ProgressLine::ProgressLine(Console& console, bool enabled, std::string label, std::string unit,
                           bool countsBytes)
    : console_(console),
      enabled_(enabled),
      label_(std::move(label)),
      unit_(std::move(unit)),
      countsBytes_(countsBytes),
      start_(Clock::now()) {
    // A disabled line starts no thread, so nothing is drawn and clear has nothing to undo.
    if (!enabled_) return;
    timer_ = std::thread([this] {
        // wait_for gives up the lock while it waits and holds it again on return. A timeout yields
        // false and leads to a draw; a set stop_ yields true and ends the thread. The first draw
        // comes one interval after the start, so a shorter task shows no line.
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, redrawInterval, [this] { return stop_; })) draw();
    });
}

void ProgressLine::update(std::int64_t done, std::int64_t total) {
    done_.store(done, std::memory_order_relaxed);
    total_.store(total, std::memory_order_relaxed);
    // Stored last, with release order: a draw that sees it with acquire also sees the done and
    // total values stored before it.
    reported_.store(true, std::memory_order_release);
}

void ProgressLine::draw() {
    if (!reported_.load(std::memory_order_acquire)) return;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
    const auto bytes = countsBytes_
                           ? std::optional<std::int64_t>(bytes_.load(std::memory_order_relaxed))
                           : std::nullopt;
    std::optional<std::pair<std::int64_t, std::int64_t>> unchanged;
    if (const std::int64_t reused = reuse_.unchanged.load(std::memory_order_relaxed); reused > 0)
        unchanged.emplace(reused, reuse_.files.load(std::memory_order_relaxed));
    // Returns to the first column and erases to the end of the line, so a shorter text leaves no
    // remains of a longer one.
    console_.err << "\r\x1b[K"
                 << progressText(label_, unit_, done_.load(std::memory_order_relaxed),
                                 total_.load(std::memory_order_relaxed), bytes, elapsed, unchanged);
    console_.err.flush();
    drawn_ = true;
}

void ProgressLine::clear() {
    if (timer_.joinable()) {
        {
            // Setting stop_ under the mutex keeps the wake-up from falling between the timer's
            // test and its wait. The block ends before join, because the timer needs the same
            // mutex to finish.
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        timer_.join();
    }
    if (!drawn_) return;
    console_.err << "\r\x1b[K";
    console_.err.flush();
    drawn_ = false;
}

std::string byteText(std::int64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + " B";
    static constexpr const char* units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // The limit is where "%.1f" would round up to 1000.0. 999,960 bytes is 999.96 kB, so it moves
    // on and prints "1.0 MB"; 999,900 bytes stays "999.9 kB".
    while (value >= 999.95 && unit + 1 < std::size(units)) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string groupedCount(std::int64_t count) {
    const std::string digits = std::to_string(count);
    const std::size_t sign = count < 0 ? 1 : 0;
    std::string out(digits, 0, sign);
    for (std::size_t i = sign; i < digits.size(); ++i) {
        // A comma goes in when the digits left are a multiple of three, except before the first
        // digit: -1234567 becomes "-1,234,567" and 123456 becomes "123,456".
        if (i > sign && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string unchangedText(std::int64_t unchanged, std::int64_t files) {
    return groupedCount(unchanged) + " of " + groupedCount(files) + " unchanged";
}

std::string progressText(std::string_view label, std::string_view unit, std::int64_t done,
                         std::int64_t total, std::optional<std::int64_t> bytes,
                         std::chrono::milliseconds elapsed,
                         std::optional<std::pair<std::int64_t, std::int64_t>> unchanged) {
    std::string text(label);
    text += ": " + std::to_string(done);
    if (total > 0) text += " of " + std::to_string(total);
    text += " ";
    text += unit;
    // A total of zero or less counts as unknown and skips the division. The cap keeps 12 of 10 at
    // 100%, and the division rounds down, so 2 of 3 is 66%.
    if (total > 0) text += " (" + std::to_string(std::min(done, total) * 100 / total) + "%)";
    const auto millis = elapsed.count();
    if (millis > 0) text += ", " + std::to_string(done * 1000 / millis) + "/s";
    if (bytes) {
        text += ", " + byteText(*bytes);
        if (millis > 0) {
            char rate[32];
            // Bytes per millisecond equal kB per second, so one more division by 1000 gives MB:
            // 6,000,000 bytes in 2000 ms is 3.0 MB/s, averaged since the start.
            std::snprintf(rate, sizeof rate, " at %.1f MB/s",
                          static_cast<double>(*bytes) / 1000.0 / static_cast<double>(millis));
            text += rate;
        }
    }
    if (unchanged) text += ", " + unchangedText(unchanged->first, unchanged->second);
    const auto seconds = millis / 1000;
    const auto hours = seconds / 3600;
    const auto minutes = seconds / 60 % 60;
    const auto secs = seconds % 60;
    text += ", ";
    // Minutes are padded only after an hour: 3725 seconds is "1:02:05", 65 seconds is "1:05".
    if (hours > 0) text += std::to_string(hours) + ":" + (minutes < 10 ? "0" : "");
    text += std::to_string(minutes) + ":" + (secs < 10 ? "0" : "") + std::to_string(secs);
    return text;
}

namespace {

std::chrono::microseconds testProgressDelay() {
    const char* text = std::getenv("PALLISTO_TEST_PROGRESS_DELAY_US");
    if (text == nullptr) return std::chrono::microseconds(0);
    char* end = nullptr;
    const long long micros = std::strtoll(text, &end, 10);
    // The whole value must be a number that is not negative: "250" is accepted, "250us" means no
    // delay.
    if (end == text || *end != '\0' || micros < 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(micros);
}

}  // namespace

// The progress callback holds the line by reference, so the line must outlive the returned
// control. The delay is read once, when the control is built.
RunControl interruptibleControl(ProgressLine& line) {
    return RunControl{
        .isCancelled = [] { return Interrupt::requested(); },
        .progress =
            [&line, pause = testProgressDelay()](std::int64_t done, std::int64_t total) {
                // Sleeps on the thread that reports, so it slows the work itself while the timer
                // keeps drawing.
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
                line.update(done, total);
            },
        .bytesRead = line.bytes(),
        .reuse = line.reuse(),
    };
}

}  // namespace pallisto::cli
