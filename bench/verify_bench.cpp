// Verify against the inventory on corpus A (400 files, 1 KiB to 50 MiB, about 2 GiB) or, with
// --small, corpus B (200,000 files of 0 to 16 KiB in 2,000 folders): the corpus is
// inventoried, planned and applied into a destination once; then the inventory of the
// destination tree and the verify of the applied run, which read the same bytes, are timed
// alternately (which one goes first rotates) with a warm cache. Prints the load, the medians of
// five runs and their ratio; fails when someone dropped the page cache meanwhile.
// Usage: verify_bench [--small] [FOLDER]   (default: a folder in the system's temporary folder,
// kept between runs so the corpus is built only once)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/apply.h"
#include "core/inventory.h"
#include "core/move_log.h"
#include "core/paths.h"
#include "core/plan_run.h"
#include "core/undo.h"
#include "core/verify.h"
#include "core/work_folder.h"

namespace fs = std::filesystem;
using namespace pallisto;

namespace {

constexpr int fileCount = 400;
constexpr std::int64_t minSize = 1 << 10;
constexpr std::int64_t maxSize = 50 << 20;
constexpr std::int64_t targetTotal = std::int64_t{2} << 30;

// Sizes spread evenly on a log scale, scaled to about 2 GiB in all, shuffled reproducibly.
std::vector<std::int64_t> corpusSizes() {
    std::vector<double> raw;
    for (int i = 0; i < fileCount; ++i)
        raw.push_back(std::log(double(minSize)) +
                      (std::log(double(maxSize)) - std::log(double(minSize))) * i /
                          (fileCount - 1));
    std::vector<std::int64_t> sizes;
    double sum = 0;
    for (double r : raw) sum += std::exp(r);
    const double scale = double(targetTotal) / sum;
    for (double r : raw)
        sizes.push_back(
            std::clamp<std::int64_t>(std::int64_t(std::exp(r) * scale), minSize, maxSize));
    std::mt19937_64 rng(42);
    std::shuffle(sizes.begin(), sizes.end(), rng);
    return sizes;
}

// 200 top-level files and 10 folders of 20 files each.
void buildCorpus(const std::string& source) {
    const auto sizes = corpusSizes();
    std::mt19937_64 rng(7);
    std::vector<char> block(1 << 20);
    for (auto& c : block) c = char(rng());
    std::int64_t total = 0;
    for (int i = 0; i < fileCount; ++i) {
        const std::string name = i < 200 ? "file" + std::to_string(i) + ".bin"
                                         : "folder" + std::to_string((i - 200) / 20) + "/file" +
                                               std::to_string(i) + ".bin";
        const fs::path path = fs::path(source) / name;
        fs::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary);
        block[0] = char(i);  // every file distinct, so none is planned as a duplicate
        for (std::int64_t left = sizes[i]; left > 0;) {
            const auto n = std::min<std::int64_t>(left, std::int64_t(block.size()));
            out.write(block.data(), n);
            left -= n;
        }
        total += sizes[i];
    }
    std::printf("built corpus A: %d files, %.2f GiB\n", fileCount, double(total) / (1 << 30));
}

// 2,000 folders of 100 files each, 0 to 16 KiB.
void buildSmallCorpus(const std::string& source) {
    std::mt19937_64 rng(11);
    std::vector<char> block(16 << 10);
    for (auto& c : block) c = char(rng());
    std::int64_t total = 0;
    for (int folder = 0; folder < 2000; ++folder) {
        const fs::path dir = fs::path(source) / ("folder" + std::to_string(folder));
        fs::create_directories(dir);
        for (int i = 0; i < 100; ++i) {
            const auto size = static_cast<std::size_t>(rng() % (block.size() + 1));
            block[0] = char(i);
            block[1] = char(folder);
            std::ofstream(dir / ("f" + std::to_string(i) + ".dat"), std::ios::binary)
                .write(block.data(), static_cast<std::streamsize>(size));
            total += static_cast<std::int64_t>(size);
        }
    }
    std::printf("built corpus B: 200000 files, %.2f GiB\n", double(total) / (1 << 30));
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The kernel's counts of page-cache drops, to tell when someone dropped the cache.
std::string dropCounters() {
    std::ifstream in("/proc/vmstat");
    std::string key, value, out;
    while (in >> key >> value)
        if (key.starts_with("drop_")) out += key + "=" + value + " ";
    return out;
}

double seconds(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const bool small = argc > 1 && std::string_view(argv[1]) == "--small";
    if (small) --argc, ++argv;
    const std::string base =
        argc > 1 ? argv[1]
                 : (fs::temp_directory_path() /
                    (small ? "pallisto-bench-verify-small" : "pallisto-bench-verify"))
                       .string();
    const std::string source = base + "/src", dest = base + "/dest", work = base + "/work",
                      scratch = base + "/scratch";
    try {
        // A previous run that stopped before its undo left the corpus at its destination.
        if (Workflow::hasOpenRun(work))
            Workflow::executeUndo(Workflow::prepareUndo(PrepareUndoRequest{.outDir = work}));
        if (!fs::exists(source) || fs::is_empty(source)) {
            fs::remove_all(base);
            small ? buildSmallCorpus(source) : buildCorpus(source);
        }
        Workflow::inventory(InventoryRequest{.source = source, .outDir = work, .replace = true});
        Workflow::plan(
            PlanRequest{.source = source, .dest = dest, .outDir = work, .replace = true});
        const ApplyResult applied =
            Workflow::executeApply(Workflow::prepareApply(PrepareApplyRequest{.outDir = work}));
        std::printf("applied %lld moves into the destination\n",
                    static_cast<long long>(applied.moved));

        VerifyResult last;
        auto inventory = [&] {
            Workflow::inventory(
                InventoryRequest{.source = dest, .outDir = scratch, .replace = true});
        };
        auto verify = [&] { last = Workflow::verify(VerifyRequest{.outDir = work}); };
        inventory();  // warm the cache
        verify();
        std::vector<double> inventoryTimes, verifyTimes;
        const std::string loadBefore = loadAverage();
        const std::string dropsBefore = dropCounters();
        for (int i = 0; i < 5; ++i) {
            if (i % 2 == 0) {
                inventoryTimes.push_back(seconds(inventory));
                verifyTimes.push_back(seconds(verify));
            } else {
                verifyTimes.push_back(seconds(verify));
                inventoryTimes.push_back(seconds(inventory));
            }
        }
        std::printf("load: %s before, %s after\n", loadBefore.c_str(), loadAverage().c_str());
        if (dropCounters() != dropsBefore) {
            std::fprintf(stderr, "verify_bench: the page cache was dropped during the runs\n");
            return 3;
        }
        const double inv = median(inventoryTimes), ver = median(verifyTimes);
        std::printf("verify: %lld files hashed, %lld problems\n",
                    static_cast<long long>(last.hashedFiles),
                    static_cast<long long>(last.problems.size()));
        std::printf("inventory of the destination: median %.3f s\n", inv);
        std::printf("verify of the applied run:    median %.3f s\n", ver);
        std::printf("ratio verify / inventory: %.2f (target at most 1.20)\n", ver / inv);

        Workflow::executeUndo(Workflow::prepareUndo(PrepareUndoRequest{.outDir = work}));
        return last.failed() || ver > 1.2 * inv ? 1 : 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "verify_bench: %s\n", e.what());
        return 2;
    }
}
