#include "cli/progress.h"

#include <cstdlib>
#include <ostream>
#include <thread>

#include "cli/command.h"
#include "cli/interrupt.h"

namespace pallisto::cli {

namespace {
constexpr auto redrawInterval = std::chrono::milliseconds(100);
}

bool drawsProgress(const TypedArguments& arguments, const Console& console) {
    return console.errIsTerminal && !arguments.has(Options::quiet.name);
}

ProgressLine::ProgressLine(Console& console, bool enabled, std::string label, std::string unit)
    : console_(console),
      enabled_(enabled),
      label_(std::move(label)),
      unit_(std::move(unit)),
      start_(Clock::now()),
      lastDraw_(start_) {}

void ProgressLine::update(std::int64_t done, std::int64_t total) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - lastDraw_ < redrawInterval) return;
    lastDraw_ = now;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_);
    console_.err << "\r\x1b[K" << progressText(label_, unit_, done, total, elapsed);
    console_.err.flush();
    drawn_ = true;
}

void ProgressLine::clear() {
    if (!drawn_) return;
    console_.err << "\r\x1b[K";
    console_.err.flush();
    drawn_ = false;
}

std::string progressText(std::string_view label, std::string_view unit, std::int64_t done,
                         std::int64_t total, std::chrono::milliseconds elapsed) {
    std::string text(label);
    text += ": " + std::to_string(done);
    if (total > 0) text += " of " + std::to_string(total);
    text += " ";
    text += unit;
    const auto millis = elapsed.count();
    if (millis > 0) text += ", " + std::to_string(done * 1000 / millis) + "/s";
    const auto seconds = millis / 1000;
    const auto hours = seconds / 3600;
    const auto minutes = seconds / 60 % 60;
    const auto secs = seconds % 60;
    text += ", ";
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
    if (end == text || *end != '\0' || micros < 0) return std::chrono::microseconds(0);
    return std::chrono::microseconds(micros);
}

}  // namespace

RunControl interruptibleControl(ProgressLine& line) {
    return RunControl{
        .isCancelled = [] { return Interrupt::requested(); },
        .progress =
            [&line, pause = testProgressDelay()](std::int64_t done, std::int64_t total) {
                if (pause.count() > 0) std::this_thread::sleep_for(pause);
                line.update(done, total);
            },
    };
}

}  // namespace pallisto::cli
