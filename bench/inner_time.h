// Reports a time measured inside a benchmark driver to bench/compare.bash, which reads lines
// "seconds N" from file descriptor 3 when it is open.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <chrono>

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

}  // namespace pallisto::bench
