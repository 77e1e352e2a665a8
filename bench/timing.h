// Timing helpers of the benchmark drivers.
//  - timeInner reports a time measured inside a driver to bench/compare.bash, which reads lines
//    "seconds N" from file descriptor 3 when it is open.
//  - alternate compares ways of doing one thing in one process: it runs them in strict turns
//    (ABAB..., the order rotated every round so that no side always goes first) and keeps every
//    side's times, for medians per side. The load and the page cache are checked around the
//    whole driver (compare_guard in bench/compare.bash).
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

namespace pallisto::bench {

template <typename Run>
double timeInner(Run&& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (::fcntl(3, F_GETFD) != -1) ::dprintf(3, "seconds %.4f\n", seconds);
    return seconds;
}

inline double msSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double median(std::vector<double> times) {
    if (times.empty()) return 0;
    std::sort(times.begin(), times.end());
    const std::size_t half = times.size() / 2;
    return times.size() % 2 ? times[half] : (times[half - 1] + times[half]) / 2;
}

inline double best(const std::vector<double>& times) {
    return times.empty() ? 0 : *std::min_element(times.begin(), times.end());
}

// One run of one side, returning its milliseconds. A side that must time only part of its
// run (after an untimed preparation) measures itself; `timed` measures a whole body.
using Side = std::function<double()>;

template <typename Body>
Side timed(Body body) {
    return [body]() mutable {
        const auto start = std::chrono::steady_clock::now();
        body();
        return msSince(start);
    };
}

// `rounds` runs of every side, alternated; the times in milliseconds, per side in the order
// given.
inline std::vector<std::vector<double>> alternate(int rounds, const std::vector<Side>& sides) {
    std::vector<std::vector<double>> times(sides.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < sides.size(); ++i) {
            const std::size_t side = (static_cast<std::size_t>(round) + i) % sides.size();
            times[side].push_back(sides[side]());
        }
    }
    return times;
}

// The median of `runs` runs of one body, in milliseconds.
template <typename Body>
double medianMs(int runs, Body body) {
    return median(alternate(runs, {timed(std::move(body))})[0]);
}

}  // namespace pallisto::bench
