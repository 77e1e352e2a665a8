/*
 * Works out how many processors this process may really use, as the smallest of its affinity mask
 * and the CPU quotas of its cgroup and that cgroup's ancestors. Kernel files are read through
 * `sys()`, and one that cannot be read or parsed sets no limit. The result is at least 1.
 */
#include "core/cpu_count.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <string>
#include <thread>

#include "core/sys.h"

namespace pallisto {

namespace {

// The first 4 KiB of a small kernel file, or nothing when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path) {
    std::string text(4096, '\0');
    const ssize_t n = sys().readKernelFile(path.c_str(), text.data(), text.size());
    if (n < 0) return std::nullopt;
    // Cut to the bytes read, so no padding zeros reach the parsers.
    text.resize(static_cast<std::size_t>(n));
    return text;
}

unsigned affinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sys().schedGetaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<unsigned>(count);
    }
    // `hardware_concurrency` may return 0 when the count is unknown.
    return std::max(1U, std::thread::hardware_concurrency());
}

// The cgroup v2 path of this process ("0::/PATH" in /proc/self/cgroup), or nothing.
std::optional<std::string> ownCgroup() {
    const auto text = readSmallFile("/proc/self/cgroup");
    if (!text) return std::nullopt;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        // Skipping 3 characters keeps the slash: "0::/a/b" gives "/a/b".
        if (line.starts_with("0::/")) return std::string(line.substr(3));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<unsigned> cpuQuota(std::string_view cpuMax) {
    const std::size_t space = cpuMax.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quotaText = cpuMax.substr(0, space);
    std::string_view periodText = cpuMax.substr(space + 1);
    while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' '))
        periodText.remove_suffix(1);
    unsigned long long quota = 0;
    unsigned long long period = 0;
    const auto quotaEnd = quotaText.data() + quotaText.size();
    const auto periodEnd = periodText.data() + periodText.size();
    // "max", meaning no quota, stops the parse at once and gives nothing. A number too large
    // leaves its variable at 0, which the zero tests turn away.
    if (std::from_chars(quotaText.data(), quotaEnd, quota).ptr != quotaEnd ||
        std::from_chars(periodText.data(), periodEnd, period).ptr != periodEnd || quota == 0 ||
        period == 0)
        return std::nullopt;
    // Rounds up: "150000 100000" is one and a half processors and gives 249999 / 100000 = 2. The
    // cap of 65536 keeps the cast in range.
    return static_cast<unsigned>(
        std::min<unsigned long long>((quota + period - 1) / period, 1U << 16));
}

unsigned usableCpus() {
    unsigned cpus = affinityCpus();
    if (auto path = ownCgroup()) {
        // A quota anywhere up the hierarchy bounds this cgroup too.
        for (;;) {
            // The root adds nothing, which avoids a trailing slash.
            const std::string folder = "/sys/fs/cgroup" + (*path == "/" ? std::string() : *path);
            if (const auto text = readSmallFile(folder + "/cpu.max"))
                if (const auto quota = cpuQuota(*text)) cpus = std::min(cpus, *quota);
            if (*path == "/") break;
            const std::size_t slash = path->rfind('/');
            // Steps to the parent: "/a/b", "/a", then "/", whose slash is kept so that the test
            // above ends the loop.
            path->resize(slash == 0 ? 1 : slash);
        }
    }
    return std::max(cpus, 1U);
}

}  // namespace pallisto
