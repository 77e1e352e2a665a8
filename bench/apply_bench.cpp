// Apply's preparation and the validation of a 100,000-row plan, in one process (bench/apply.sh
// compares the whole apply with its floor).
//
// Files live in $PALLISTO_BENCH_DIR, else in "bench-data" under $PALLISTO_BUILD_DIR, else in
// the current folder: use a real disk, not a memory file system, or flushes cost nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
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
