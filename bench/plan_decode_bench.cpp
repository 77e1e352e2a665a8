// Decoding one plan file held in memory: the floor under every command that reads the plan.
// The file is $PALLISTO_PLAN_FILE (bench/review-cli.sh passes the plan it made).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/plan_file.h"

namespace {

std::string planText() {
    const char* path = std::getenv("PALLISTO_PLAN_FILE");
    if (path == nullptr || *path == '\0') return {};
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void BM_PlanDecode(benchmark::State& state) {
    const std::string text = planText();
    if (text.empty()) {
        state.SkipWithError("set PALLISTO_PLAN_FILE to a plan.csv");
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto entries = pallisto::PlanFile::decode(text);
        rows = entries.size();
        benchmark::DoNotOptimize(entries.data());
    }
    state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_PlanDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
