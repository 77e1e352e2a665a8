// Driver for bench/verify.sh. Builds corpus A (400 files, 1 KiB to 50 MiB, about 2 GiB) or,
// with --small, corpus B (200,000 files of 0 to 16 KiB in 2,000 folders) in FOLDER/src once,
// then inventories, plans and applies it into FOLDER/dest, so that the inventory of the
// destination and the verify of the applied run read the same bytes.
//   verify_bench prepare [--small] FOLDER   builds the corpus if needed and applies the run
//   verify_bench verify FOLDER              one verify of the applied run (the library call)
//   verify_bench undo FOLDER                puts the corpus back in FOLDER/src
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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
#include "timing.h"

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

int usage() {
    std::fprintf(stderr,
                 "usage: verify_bench prepare [--small] FOLDER | verify FOLDER | undo FOLDER\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string_view mode = argv[1];
    const bool small = argc > 3 && std::string_view(argv[2]) == "--small";
    const std::string base = argv[small ? 3 : 2];
    const std::string source = base + "/src", dest = base + "/dest", work = base + "/work";
    try {
        if (mode == "verify") {
            VerifyResult result;
            bench::timeInner([&] { result = Workflow::verify(VerifyRequest{.outDir = work}); });
            std::printf("%lld files hashed, %lld problems\n",
                        static_cast<long long>(result.hashedFiles),
                        static_cast<long long>(result.problems.size()));
            return result.failed() ? 1 : 0;
        }
        if (mode == "undo") {
            if (Workflow::hasOpenRun(work))
                Workflow::executeUndo(Workflow::prepareUndo(PrepareUndoRequest{.outDir = work}));
            return 0;
        }
        if (mode != "prepare") return usage();
        // A previous run that stopped before its undo left the corpus at its destination.
        if (Workflow::hasOpenRun(work))
            Workflow::executeUndo(Workflow::prepareUndo(PrepareUndoRequest{.outDir = work}));
        if (!fs::exists(source) || fs::is_empty(source)) {
            fs::remove_all(base);
            small ? buildSmallCorpus(source) : buildCorpus(source);
        }
        Workflow::inventory(
            InventoryRequest{.source = source, .outDir = work, .replace = true, .settle = {}});
        Workflow::plan(
            PlanRequest{.source = source, .dest = dest, .outDir = work, .replace = true});
        const ApplyResult applied =
            Workflow::executeApply(Workflow::prepareApply(PrepareApplyRequest{.outDir = work}));
        std::printf("applied %lld moves into the destination\n",
                    static_cast<long long>(applied.moved));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "verify_bench: %s\n", e.what());
        return 2;
    }
}
