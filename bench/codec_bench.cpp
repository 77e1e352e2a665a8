// Codec and manifest throughput over a 100,000-row manifest.
#include <benchmark/benchmark.h>

#include <random>

#include "core/codec.h"
#include "core/manifest_file.h"

namespace {

using namespace pallisto;

// Times encoding and decoding of one set of 100,000 synthetic file rows at two levels: the plain
// table of Codec and the typed entries of ManifestFile. manifestRows makes the rows from a fixed
// seed, manifestText encodes them once and keeps the text for the whole process, and the four
// benchmarks draw their input from these two. Each prepares that input before its timed loop and
// reports its rate in bytes of manifest text.
std::vector<ManifestEntry> manifestRows() {
    std::mt19937_64 random(42);
    std::vector<ManifestEntry> rows;
    rows.reserve(100000);
    const char* hex = "0123456789abcdef";
    for (int i = 0; i < 100000; ++i) {
        std::string digest(64, '0');
        for (char& c : digest) c = hex[random() % 16];
        // One path in fifty carries a comma and double quotes, which CSV must quote and escape:
        // row 50 becomes folder 50/sub/Report 50, final "v2".pdf, while row 51 stays plain.
        std::string path = "folder " + std::to_string(i % 500) + "/sub/Report " +
                           std::to_string(i) + (i % 50 == 0 ? ", final \"v2\".pdf" : ".pdf");
        rows.push_back({std::move(path), EntryKind::file,
                        static_cast<std::int64_t>(random() % 100000000), "2024-05-01T08:09:10.123Z",
                        std::move(digest), "", ""});
    }
    return rows;
}

const std::string& manifestText() {
    static const std::string text = ManifestFile::encode(manifestRows(), RunMode::normal);
    return text;
}

void BM_CodecDecode(benchmark::State& state) {
    const std::string& text = manifestText();
    for (auto _ : state) {
        auto table = Codec::decode(text);
        benchmark::DoNotOptimize(table);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_CodecDecode)->Unit(benchmark::kMillisecond);

void BM_CodecEncode(benchmark::State& state) {
    const auto table = *Codec::decode(manifestText());
    for (auto _ : state) {
        auto text = Codec::encode(table);
        benchmark::DoNotOptimize(text);
    }
    // The rate uses the length of the shared text, because the string encoded in the loop is gone
    // by now.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifestText().size()));
}
BENCHMARK(BM_CodecEncode)->Unit(benchmark::kMillisecond);

void BM_ManifestDecode(benchmark::State& state) {
    const std::string& text = manifestText();
    for (auto _ : state) {
        auto entries = ManifestFile::decode(text);
        benchmark::DoNotOptimize(entries);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ManifestDecode)->Unit(benchmark::kMillisecond);

void BM_ManifestEncode(benchmark::State& state) {
    const auto rows = manifestRows();
    for (auto _ : state) {
        auto text = ManifestFile::encode(rows, RunMode::normal);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * manifestText().size()));
}
BENCHMARK(BM_ManifestEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
