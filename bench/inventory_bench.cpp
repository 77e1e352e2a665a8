// Driver for bench/inventory.sh: one inventory run of a folder, or the single-core SHA-256 rate.
//   inventory_bench inventory SOURCE WORKDIR [WORKERS [LISTERS]]   writes WORKDIR/manifest.csv,
//                                                        reading every file (no digest cache)
//   inventory_bench scan SOURCE [WORKERS]                the walk alone
//   inventory_bench evp [SECONDS]                        prints bytes per second on one core
//   inventory_bench read-size                            prints the bytes of one file read
//   inventory_bench corpus-a DIR | corpus-b DIR           builds a benchmark corpus
//   inventory_bench tree-nested DIR ENTRIES | tree-flat DIR ENTRIES
//                                                        builds a tree for the scaling run
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/digest.h"
#include "core/inventory.h"
#include "timing.h"

namespace {

int inventory(int argc, char** argv) {
    if (argc < 4) return 2;
    pallisto::InventoryRequest request{.source = argv[2], .outDir = std::string(argv[3])};
    request.replace = true;
    // Every file is read: the digest cache would otherwise answer every run after the first.
    request.rehash = true;
    if (argc > 4) request.workers = static_cast<unsigned>(std::strtoul(argv[4], nullptr, 10));
    if (argc > 5)
        request.listingThreads = static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10));
    pallisto::InventoryResult result;
    pallisto::bench::timeInner([&] { result = pallisto::Workflow::inventory(request); });
    std::fprintf(stderr, "wrote %s\n", result.manifestURL.c_str());
    return 0;
}

// The walk alone, without writing a manifest.
int scan(int argc, char** argv) {
    if (argc < 3) return 2;
    pallisto::Inventory::ScanRequest request{.source = argv[2]};
    if (argc > 3) request.workers = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
    const auto start = std::chrono::steady_clock::now();
    const auto entries = pallisto::Inventory::scan(request);
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    struct timespec cpu {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    std::fprintf(stderr, "%zu entries in %.3f s; walking thread busy %.3f s\n", entries.size(),
                 wall, static_cast<double>(cpu.tv_sec) + static_cast<double>(cpu.tv_nsec) / 1e9);
    return 0;
}

// Hashes one buffer of the read size over and over, the way files are hashed, one context
// reinitialised every 64 buffers.
int evp(int argc, char** argv) {
    const double seconds = argc > 2 ? std::strtod(argv[2], nullptr) : 2.0;
    std::vector<unsigned char> buffer(pallisto::digestChunkSize);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(i * 2654435761U >> 24);
    pallisto::Sha256 hasher;
    const auto start = std::chrono::steady_clock::now();
    double elapsed = 0;
    std::size_t bytes = 0;
    while (elapsed < seconds) {
        hasher.reset();
        for (int i = 0; i < 64; ++i) hasher.update(buffer.data(), buffer.size());
        bytes += 64 * buffer.size();
        static_cast<void>(hasher.finishHex());
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::printf("%.0f\n", static_cast<double>(bytes) / elapsed);
    return 0;
}

// A small deterministic generator (splitmix64), so that every machine builds the same corpus.
struct Random {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }
};

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw std::runtime_error("mkdir " + path);
}

void writeRandomFile(const std::string& path, std::size_t size, Random& random,
                     std::vector<std::uint64_t>& block) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("open " + path);
    std::size_t left = size;
    while (left > 0) {
        const std::size_t chunk = std::min(left, block.size() * sizeof(std::uint64_t));
        for (std::size_t i = 0; i < (chunk + 7) / 8; ++i) block[i] = random.next();
        if (::write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk))
            throw std::runtime_error("write " + path);
        left -= chunk;
    }
    ::close(fd);
}

// A: about 2 GiB in 400 files of 1 KiB to 50 MiB (sizes spread evenly on a log scale), in 8
// folders.
int corpusA(const std::string& dir) {
    Random random{1};
    std::vector<double> sizes;
    double total = 0;
    for (int i = 0; i < 400; ++i) {
        sizes.push_back(std::exp(std::log(1024.0) + random.unit() * std::log(50.0 * 1024)));
        total += sizes.back();
    }
    const double scale = 2.0 * 1024 * 1024 * 1024 / total;
    std::vector<std::uint64_t> block(1 << 17);
    makeFolder(dir);
    for (int i = 0; i < 400; ++i) {
        const std::string folder = dir + "/set" + std::to_string(i % 8);
        makeFolder(folder);
        const auto size = static_cast<std::size_t>(
            std::clamp(sizes[static_cast<std::size_t>(i)] * scale, 1024.0, 50.0 * 1024 * 1024));
        writeRandomFile(folder + "/item" + std::to_string(i) + ".bin", size, random, block);
    }
    return 0;
}

// B: 200,000 files of 0 to 16 KiB in 2,000 folders three deep (20 x 10 x 10, 100 files each),
// with a mix of extensions so that the content test runs on some of them.
int corpusB(const std::string& dir) {
    static const char* extensions[] = {".txt", ".json", ".jpg", ".pdf", ".bin",
                                       ".md",  ".yml",  ".png", ".c",   ".log"};
    Random random{2};
    std::vector<std::uint64_t> block(1 << 11);
    makeFolder(dir);
    for (int a = 0; a < 20; ++a) {
        const std::string da = dir + "/top" + std::to_string(a);
        makeFolder(da);
        for (int b = 0; b < 10; ++b) {
            const std::string db = da + "/mid" + std::to_string(b);
            makeFolder(db);
            for (int c = 0; c < 10; ++c) {
                const std::string dc = db + "/leaf" + std::to_string(c);
                makeFolder(dc);
                for (int f = 0; f < 100; ++f) {
                    const std::size_t size = random.next() % (16 * 1024 + 1);
                    writeRandomFile(dc + "/file" + std::to_string(f) + extensions[f % 10], size,
                                    random, block);
                }
            }
        }
    }
    return 0;
}

// Small files of 0 to 4 KiB with extensions of several categories, so that the plan spreads
// them over the category folders.
constexpr const char* topExtensions[] = {".pdf", ".jpg", ".zip",  ".txt",
                                         ".dmg", ".mov", ".docx", ".bin"};

std::size_t smallSize(Random& random) {
    return random.next() % (4 * 1024 + 1);
}

// ENTRIES (a multiple of 1,000) in blocks of 1,000: 12 top-level files, and one top-level
// folder holding 7 folders of 140 files each. At a million entries that is 13,000 top-level
// items, the rest below them.
int treeNested(const std::string& dir, long entries) {
    Random random{3};
    std::vector<std::uint64_t> block(1 << 9);
    makeFolder(dir);
    char name[64];
    for (long b = 0; b < entries / 1000; ++b) {
        for (int f = 0; f < 12; ++f) {
            std::snprintf(name, sizeof name, "/doc%05ld-%02d%s", b, f, topExtensions[f % 8]);
            writeRandomFile(dir + name, smallSize(random), random, block);
        }
        std::snprintf(name, sizeof name, "/project%05ld", b);
        const std::string top = dir + name;
        makeFolder(top);
        for (int p = 0; p < 7; ++p) {
            const std::string part = top + "/part" + std::to_string(p);
            makeFolder(part);
            for (int f = 0; f < 140; ++f)
                writeRandomFile(part + "/file" + std::to_string(f) + ".dat", smallSize(random),
                                random, block);
        }
    }
    return 0;
}

// ENTRIES small files, all at the top level.
int treeFlat(const std::string& dir, long entries) {
    Random random{4};
    std::vector<std::uint64_t> block(1 << 9);
    makeFolder(dir);
    char name[64];
    for (long i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "/item%07ld%s", i, topExtensions[i % 8]);
        writeRandomFile(dir + name, smallSize(random), random, block);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "inventory") return inventory(argc, argv);
        if (mode == "evp") return evp(argc, argv);
        if (mode == "scan") return scan(argc, argv);
        if (mode == "read-size") return std::printf("%zu\n", pallisto::digestChunkSize) < 0;
        if (mode == "corpus-a" && argc > 2) return corpusA(argv[2]);
        if (mode == "corpus-b" && argc > 2) return corpusB(argv[2]);
        if (mode == "tree-nested" && argc > 3) return treeNested(argv[2], std::atol(argv[3]));
        if (mode == "tree-flat" && argc > 3) return treeFlat(argv[2], std::atol(argv[3]));
        std::fprintf(
            stderr,
            "usage: inventory_bench inventory SOURCE WORKDIR [WORKERS [LISTERS]] | evp [SECONDS] | "
            "corpus-a DIR | corpus-b DIR | tree-nested DIR ENTRIES | "
            "tree-flat DIR ENTRIES\n");
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "inventory_bench: %s\n", e.what());
        return 1;
    }
}
