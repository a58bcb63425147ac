// The main recogniser's speed: a model with the real layout (768 wide, 16
// layers, 16 heads, random weights) on 20 s of audio; and the checkpoint
// reader and loader on the reference checkpoints (and on a full-size one
// named by SLV_GIGAAM_BENCH_MODEL, as bench/gigaam_bench_model writes it).
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>

#include "recognition/checkpoint.h"
#include "recognition/engine/model.h"
#include "recognition/engine/real_layout.h"

namespace {

namespace fs = std::filesystem;
namespace eng = slv::recognition::engine;

fs::path ref_dir() { return fs::path(SLV_SOURCE_DIR) / "tests" / "fixtures" / "gigaam-ref"; }

eng::Model& ours() {
    static std::vector<std::shared_ptr<std::vector<float>>> kept;
    static eng::Model m(
        nlohmann::ordered_json::parse(eng::REAL_CFG),
        [](const std::string& name, const std::vector<int64_t>& shape) {
            kept.push_back(std::make_shared<std::vector<float>>(eng::real_layout_weight(name, shape, eng::SPEECH_BLANK_BIAS)));
            return eng::Weight{kept.back()->data(), kept.back()};
        },
        "cpu");
    return m;
}

std::vector<float> audio(double seconds) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> x(static_cast<size_t>(seconds * 16000));
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.2f * static_cast<float>(std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(i / 8000.0)) * i / 16000)) +
               noise(rng);
    return x;
}

// Tokens: how many the decoder gave (the blank bias is chosen for about as
// many as speech has).
void BM_RealLayoutRecognize20s(benchmark::State& state) {
    eng::Model& m = ours();
    eng::Model::set_threads(int(state.range(0)));
    const std::vector<float> x = audio(20);
    size_t tokens = m.recognize(x).ids.size();  // warm-up: buffers and tables
    for (auto _ : state) tokens = m.recognize(x).ids.size();
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_RealLayoutRecognize20s)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(5);

void BM_CheckpointRead(benchmark::State& state) {
    const fs::path p = ref_dir() / ("cfg" + std::to_string(state.range(0))) / "v3_e2e_rnnt.ckpt";
    const auto bytes = static_cast<int64_t>(fs::file_size(p));
    for (auto _ : state) benchmark::DoNotOptimize(slv::recognition::read_checkpoint(p));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CheckpointRead)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

// Reading plus building the float32 weights of the model.
void BM_CheckpointLoadModel(benchmark::State& state) {
    const fs::path p = ref_dir() / ("cfg" + std::to_string(state.range(0))) / "v3_e2e_rnnt.ckpt";
    const auto bytes = static_cast<int64_t>(fs::file_size(p));
    for (auto _ : state) benchmark::DoNotOptimize(eng::Model::load(p, "cpu"));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CheckpointLoadModel)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

// The full-size checkpoint from the page cache.
void BM_CheckpointLoadFullSize(benchmark::State& state) {
    const char* env = std::getenv("SLV_GIGAAM_BENCH_MODEL");
    if (!env) {
        state.SkipWithError("SLV_GIGAAM_BENCH_MODEL names no checkpoint");
        return;
    }
    const fs::path p = env;
    const auto bytes = static_cast<int64_t>(fs::file_size(p));
    eng::Model::load(p, "cpu");  // into the page cache
    for (auto _ : state) benchmark::DoNotOptimize(eng::Model::load(p, "cpu"));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CheckpointLoadFullSize)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
