// Apply throughput against the cost floor of its design (one exclusive rename, one log line
// written and flushed per move), and validation time of a large plan.
//
// Files live in $PALLISTO_BENCH_DIR, else in "bench-data" under $PALLISTO_BUILD_DIR, else in
// the current folder: use a real disk, not a memory file system, or flushes cost nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/apply.h"
#include "core/codec.h"
#include "core/digest.h"
#include "core/manifest_file.h"
#include "core/paths.h"
#include "core/plan_file.h"
#include "core/plan_validator.h"
#include "core/timestamp.h"
#include "core/work_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace pallisto;
using Clock = std::chrono::steady_clock;

// Wall and CPU time of one timed section.
struct Timing {
    double wall = 0;
    double cpu = 0;
};

double cpuSeconds() {
    struct timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

class Stopwatch {
  public:
    Stopwatch() : wall_(Clock::now()), cpu_(cpuSeconds()) {}
    Timing elapsed() const {
        return {std::chrono::duration<double>(Clock::now() - wall_).count(), cpuSeconds() - cpu_};
    }

  private:
    Clock::time_point wall_;
    double cpu_;
};

const char* const categories[] = {"dmg", "pkg", "zip", "doc", "media", "app", "other"};

std::string benchRoot() {
    if (const char* dir = std::getenv("PALLISTO_BENCH_DIR"); dir && *dir) return dir;
    if (const char* build = std::getenv("PALLISTO_BUILD_DIR"); build && *build)
        return std::string(build) + "/bench-data";
    return fs::current_path().string() + "/bench-data";
}

// `count` small files in `src`, with the manifest and the plan that move them into category
// folders of `dst`.
struct Corpus {
    std::vector<ManifestEntry> manifest;
    std::vector<PlanEntry> plan;
};

Corpus makeCorpus(const std::string& src, const std::string& dst, int count) {
    fs::remove_all(src);
    fs::remove_all(dst);
    fs::create_directories(src);
    fs::create_directories(dst);
    Corpus corpus;
    corpus.manifest.reserve(static_cast<std::size_t>(count));
    corpus.plan.reserve(static_cast<std::size_t>(count));
    std::string digest;
    for (int i = 0; i < count; ++i) {
        const std::string name = "Report " + std::to_string(i) + ".pdf";
        const std::string path = src + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, "pallisto", 8) != 8)
            throw std::runtime_error("cannot write " + path);
        ::close(fd);
        if (digest.empty()) digest = fileDigest(path);
        struct stat st {};
        ::lstat(path.c_str(), &st);
        corpus.manifest.push_back(
            {name, EntryKind::file, st.st_size, manifestMtime(st), digest, "", ""});
        corpus.plan.push_back({path, dst + "/" + categories[i % 7] + "/" + name,
                               PlanRule::byExtension, st.st_size, digest, ""});
    }
    return corpus;
}

void writeWork(const std::string& work, const Corpus& corpus) {
    fs::remove_all(work);
    writeWorkFile(ManifestFile::encode(corpus.manifest, RunMode::normal),
                  joinPath(work, Workflow::manifestName), true);
    writeWorkFile(PlanFile::encode(corpus.plan), joinPath(work, Workflow::planName), true);
}

Timing runApply(const std::string& root, int count) {
    const std::string src = root + "/apply-src", dst = root + "/apply-dst",
                      work = root + "/apply-work";
    writeWork(work, makeCorpus(src, dst, count));
    auto prepared = Workflow::prepareApply({.outDir = work});
    if (prepared.moveCount() != count) throw std::runtime_error("unexpected plan");
    ::sync();
    const Stopwatch watch;
    const auto result = Workflow::executeApply(std::move(prepared));
    const Timing timing = watch.elapsed();
    if (result.moved != count) throw std::runtime_error("apply moved too little");
    return timing;
}

// The floor: the same moves as bare system calls, each followed by one appended line and its
// flush, without validation, encoding, folder checks or timestamps.
Timing runLoop(const std::string& root, int count) {
    const std::string src = root + "/loop-src", dst = root + "/loop-dst",
                      work = root + "/loop-work";
    const Corpus corpus = makeCorpus(src, dst, count);
    for (const char* c : categories) fs::create_directories(dst + "/" + c);
    fs::remove_all(work);
    fs::create_directories(work);
    const std::string log = work + "/moves.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create " + log);
    ::sync();
    const Stopwatch watch;
    for (const auto& row : corpus.plan) {
        if (::renameat2(AT_FDCWD, row.source.c_str(), AT_FDCWD, row.destination.c_str(),
                        RENAME_NOREPLACE) != 0)
            throw std::runtime_error("rename failed");
        const std::string line = "2024-05-01T08:09:10Z," + row.source + "," + row.destination +
                                 "," + row.sha256 + ",8\n";
        if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
            ::fsync(fd) != 0)
            throw std::runtime_error("log write failed");
    }
    const Timing timing = watch.elapsed();
    ::close(fd);
    return timing;
}

// Each iteration runs apply and the loop back to back (in alternating order), so both see the
// same disk conditions. Other processes' disk traffic only ever slows a run down, so besides
// the median of the iterations' ratios the best run of each side is compared
// (apply_to_loop_best); the CPU time per move shows apply's own cost apart from the disk's.
void BM_ApplyVersusLoop(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string root = benchRoot();
    Timing apply, loop;
    std::vector<double> ratios;
    double bestApply = 1e300, bestLoop = 1e300;
    for (auto _ : state) {
        Timing a, l;
        if (ratios.size() % 2 == 0) {
            a = runApply(root, count);
            l = runLoop(root, count);
        } else {
            l = runLoop(root, count);
            a = runApply(root, count);
        }
        apply.wall += a.wall;
        apply.cpu += a.cpu;
        loop.wall += l.wall;
        loop.cpu += l.cpu;
        ratios.push_back(l.wall / a.wall);
        bestApply = std::min(bestApply, a.wall);
        bestLoop = std::min(bestLoop, l.wall);
        state.SetIterationTime(a.wall);
    }
    std::sort(ratios.begin(), ratios.end());
    const double moves = static_cast<double>(count) * static_cast<double>(state.iterations());
    state.counters["apply_moves_per_s"] = moves / apply.wall;
    state.counters["loop_moves_per_s"] = moves / loop.wall;
    state.counters["apply_to_loop"] = ratios[ratios.size() / 2];
    state.counters["apply_to_loop_best"] = bestLoop / bestApply;
    state.counters["apply_cpu_us_per_move"] = apply.cpu / moves * 1e6;
    state.counters["loop_cpu_us_per_move"] = loop.cpu / moves * 1e6;
    fs::remove_all(root + "/apply-src");
    fs::remove_all(root + "/apply-dst");
    fs::remove_all(root + "/apply-work");
    fs::remove_all(root + "/loop-src");
    fs::remove_all(root + "/loop-dst");
    fs::remove_all(root + "/loop-work");
}
BENCHMARK(BM_ApplyVersusLoop)
    ->Arg(10000)
    ->Iterations(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct ValidationCorpus {
    std::string work;
    std::vector<PlanEntry> rows;
    PlanValidator validator;
};

const ValidationCorpus& validationCorpus() {
    static const ValidationCorpus corpus = [] {
        const std::string root = benchRoot() + "/validate";
        ValidationCorpus c;
        const Corpus made = makeCorpus(root + "/src", root + "/dst", 100000);
        c.work = root + "/work";
        writeWork(c.work, made);
        c.rows = made.plan;
        c.validator =
            PlanValidator::fromManifestText(ManifestFile::encode(made.manifest, RunMode::normal));
        return c;
    }();
    // The 100,000 files go when the process ends.
    static const struct Cleanup {
        ~Cleanup() { fs::remove_all(benchRoot() + "/validate"); }
    } cleanup;
    return corpus;
}

// The review flow's check of a whole plan: attributes only, warm cache.
void BM_Validate100k(benchmark::State& state) {
    const auto& corpus = validationCorpus();
    for (auto _ : state) {
        const auto problems = corpus.validator.problems(corpus.rows, std::nullopt);
        if (!problems.empty()) state.SkipWithError("the plan has problems");
        benchmark::DoNotOptimize(problems);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus.rows.size()));
}
BENCHMARK(BM_Validate100k)->Unit(benchmark::kMillisecond)->MinTime(2);

// Apply's preparation of the same plan: lock, read and decode plan and manifest, evaluate.
void BM_PrepareApply100k(benchmark::State& state) {
    const auto& corpus = validationCorpus();
    for (auto _ : state) {
        auto prepared = Workflow::prepareApply({.outDir = corpus.work});
        benchmark::DoNotOptimize(prepared.rows().data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(corpus.rows.size()));
}
BENCHMARK(BM_PrepareApply100k)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
