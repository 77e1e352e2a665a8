// Planner build time and plan-file throughput for large manifests, against a fake destination.
// With arguments "plan SOURCE DEST WORK" it makes one plan instead, as the tool's plan stage
// does (Workflow::plan: read WORK/manifest.csv, plan, write WORK/plan.csv), timed for
// bench/compare.bash.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exception>
#include <random>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/plan_file.h"
#include "core/plan_run.h"
#include "core/planner.h"
#include "timing.h"

namespace {

using namespace pallisto;

// Times the planner on invented manifests and the plan-file codec on the plan that results, or
// makes one plan through the workflow when started with the plan arguments. makeScenario invents
// the manifest and the files already at the destination, fakePlanner answers the planner's
// questions about them from memory, and planText keeps one encoded plan that both codec benchmarks
// share. main picks between the single plan and the benchmark library.
constexpr const char* extensions[] = {"pdf", "jpg", "zip", "dmg", "txt", "mov", "bin", "docx"};

std::string randomDigest(std::mt19937_64& random) {
    static const char* hex = "0123456789abcdef";
    std::string digest(64, '0');
    for (char& c : digest) c = hex[random() % 16];
    return digest;
}

// `n` top-level entries: about 3 % duplicates of an earlier file (some with copy names), 2 %
// names differing from another only in letter case, 1 % same-named files already at the
// destination, 2 % non-ASCII names (composed and decomposed), 1 % folders with a few files.
struct Scenario {
    std::vector<ManifestEntry> manifest;
    std::unordered_set<std::string> existing;
    std::unordered_map<std::string, std::string> existingDigests;
};

// A single draw from 0 to 99 decides what entry i becomes, and kinds above 8 stay plain files. The
// seed is fixed, so equal n gives an equal scenario; adding or moving a draw changes everything
// generated after it.
Scenario makeScenario(int n) {
    std::mt19937_64 random(7);
    Scenario s;
    // One entry in a hundred becomes six rows, a folder and its five files, so n entries average
    // 1.05 n rows: 100,000 entries need about 105,000.
    s.manifest.reserve(static_cast<std::size_t>(n) * 105 / 100);
    std::vector<std::string> digests;
    for (int i = 0; i < n; ++i) {
        const int kind = static_cast<int>(random() % 100);
        const std::string ext = extensions[random() % std::size(extensions)];
        const std::string number = std::to_string(i);
        if (kind == 0) {
            const std::string folder = "Project " + number;
            s.manifest.push_back({folder, EntryKind::dir, std::nullopt, "", "", "", ""});
            for (int j = 0; j < 5; ++j) {
                s.manifest.push_back({folder + "/src/file" + std::to_string(j) + ".c",
                                      EntryKind::file, 1000, "", randomDigest(random), "", ""});
            }
            // Skipping the rest keeps the digests of files inside folders out of the pool that
            // duplicates are drawn from.
            continue;
        }
        std::string name = "Report " + number + "." + ext;
        std::string digest = randomDigest(random);
        // The emptiness test also guards the modulo below against a zero divisor while no
        // top-level file has been recorded yet.
        if (kind <= 3 && !digests.empty()) {
            digest = digests[random() % digests.size()];
            name = kind == 1 ? "Report " + number + " copy." + ext : "Dup " + number + "." + ext;
        } else if (kind <= 5 && i > 0) {
            name = "report " + std::to_string(i - 1) + "." + ext;  // case-only twin, usually
        } else if (kind == 6) {
            s.existing.insert("/dst/" + std::string(ext == "pdf" ? "doc" : "other") + "/" + name);
        } else if (kind == 7) {
            // These bytes are é as one code point; the next branch writes e followed by a
            // combining accent. The names look alike on screen but differ byte for byte.
            name = "Caf\xC3\xA9 " + number + "." + ext;
        } else if (kind == 8) {
            name = "Cafe\xCC\x81 " + number + "." + ext;
        }
        // The digest is copied into the pool before the next statement moves it away, so this
        // order must stay.
        digests.push_back(digest);
        s.manifest.push_back({std::move(name), EntryKind::file, 12345, "2024-05-01T08:09:10.123Z",
                              std::move(digest), "", ""});
    }
    // Half the existing files hold the same content as the source file.
    std::size_t k = 0;
    for (const auto& path : s.existing) s.existingDigests[path] = k++ % 2 ? "x" : "";
    return s;
}

// Both callbacks hold a reference to the scenario, which must therefore outlive the returned
// planner. A path without a recorded digest yields no value, which differs from an empty digest.
Planner fakePlanner(const Scenario& s) {
    return Planner{.sourceRoot = "/src",
                   .destRoot = "/dst",
                   .exists = [&s](const std::string& p) { return s.existing.contains(p); },
                   .existingHash = [&s](const std::string& p) -> std::optional<std::string> {
                       const auto found = s.existingDigests.find(p);
                       if (found == s.existingDigests.end()) return std::nullopt;
                       return found->second;
                   },
                   .filters = {}};
}

void BM_PlannerBuild(benchmark::State& state) {
    const Scenario s = makeScenario(static_cast<int>(state.range(0)));
    const Planner planner = fakePlanner(s);
    for (auto _ : state) {
        auto rows = planner.build(s.manifest);
        benchmark::DoNotOptimize(rows);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // Passes the entry count to the complexity fit requested below. Under n log n, going from
    // 10,000 to 100,000 entries should take about 12.5 times as long, not 10.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlannerBuild)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

const std::string& planText() {
    // The scenario and its planner live only inside this initialiser; afterwards just the encoded
    // text remains, and the cost falls on the first caller, outside any timed loop.
    static const std::string text = [] {
        const Scenario s = makeScenario(100'000);
        return PlanFile::encode(fakePlanner(s).build(s.manifest));
    }();
    return text;
}

void BM_PlanFileEncode(benchmark::State& state) {
    const auto entries = PlanFile::decode(planText());
    for (auto _ : state) {
        auto text = PlanFile::encode(entries);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * planText().size()));
}
BENCHMARK(BM_PlanFileEncode)->Unit(benchmark::kMillisecond);

void BM_PlanFileDecode(benchmark::State& state) {
    const std::string& text = planText();
    for (auto _ : state) {
        auto entries = PlanFile::decode(text);
        benchmark::DoNotOptimize(entries);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlanFileDecode)->Unit(benchmark::kMillisecond);

// Only the workflow call is inside the timed function. An exception passes through to main, which
// prints it and returns 1.
int planOnce(const char* source, const char* dest, const char* work) {
    PlanResult result;
    bench::timeInner([&] {
        result = Workflow::plan(
            PlanRequest{.source = source, .dest = dest, .outDir = work, .replace = true});
    });
    std::printf("%zu rows\n", result.entries.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before the library sees the arguments, since it would reject these words as
    // unrecognised. The count of five is the program name, the word plan and three paths.
    if (argc == 5 && std::string_view(argv[1]) == "plan") {
        try {
            return planOnce(argv[2], argv[3], argv[4]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "planner_bench: %s\n", e.what());
            return 1;
        }
    }
    // Initialize removes the flags it knows from argv, so whatever is left for the next check is a
    // mistake on the command line.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
