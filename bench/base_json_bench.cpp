// JSON writing and reading of a recognition cache: 100,000 words as
// [text, start, end] records, the size of a ten-hour recording's word list.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>

#include "base/json.h"
#include "base/jsonfile.h"
#include "base/py.h"

namespace {

using slv::json::Value;

// Times writing, parsing and a file round trip of one generated document, held by doc() and shared
// unchanged by every benchmark. The records imitate a word list whose times only grow. The last
// benchmark does the same work through nlohmann's own calls.
Value recognition_list(std::size_t n) {
    std::mt19937 rng(7);
    // Letters run from U+0430 to U+044F, а to я without ё, each two bytes in UTF-8. A gap of 5 to
    // 60 makes a word 0.05–0.60 s long and the pause after it 0.025–0.30 s.
    std::uniform_int_distribution<int> len(1, 12), letter(0, 31), gap(5, 60);
    Value words = Value::array();
    double t = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::u32string w;
        int k = len(rng);
        for (int j = 0; j < k; ++j) w.push_back(char32_t(0x430 + letter(rng)));
        // Only the stored times are rounded; t keeps its full precision, so rounding errors do not
        // add up over 100,000 words.
        double start = slv::py::py_round(t, 2);
        t += gap(rng) / 100.0;
        double end = slv::py::py_round(t, 2);
        t += gap(rng) / 200.0;
        words.push_back(Value::array({slv::to_utf8(w), start, end}));
    }
    Value doc = Value::object();
    doc["G"] = std::move(words);
    return doc;
}

const Value& doc() {
    static const Value d = recognition_list(100000);
    return d;
}

void BM_JsonWrite(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string s = slv::json::dumps(doc());
        bytes = s.size();
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(std::int64_t(bytes) * state.iterations());
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

void BM_JsonRead(benchmark::State& state) {
    // Serialised before the loop, so only parsing is timed.
    const std::string text = slv::json::dumps(doc());
    for (auto _ : state) {
        Value v = slv::json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(std::int64_t(text.size()) * state.iterations());
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond);

void BM_SaveLoadFile(benchmark::State& state) {
    auto p = std::filesystem::temp_directory_path() / "slv-bench-recognition.json";
    for (auto _ : state) {
        // Each pass overwrites the same file and reads it straight back, so the figure covers both
        // directions.
        slv::text::save_json(p, doc());
        auto v = slv::text::load_json(p);
        benchmark::DoNotOptimize(v);
    }
    std::filesystem::remove(p);
}
BENCHMARK(BM_SaveLoadFile)->Unit(benchmark::kMillisecond);

// nlohmann's own writer and reader on the same document, for scale.
void BM_NlohmannDumpParse(benchmark::State& state) {
    // Writing and parsing share one pass here, so compare this time with BM_JsonWrite and
    // BM_JsonRead added together.
    for (auto _ : state) {
        std::string s = doc().dump();
        Value v = Value::parse(s);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_NlohmannDumpParse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
