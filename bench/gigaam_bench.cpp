// The main recogniser's speed: a model with the real layout (768 wide, 16
// layers, 16 heads, random weights) on 20 s of audio, the engine and the
// earlier libtorch computation timed in turns within one run; and the
// checkpoint reader and loader on the reference checkpoints (and on a
// full-size one named by SLV_GIGAAM_BENCH_MODEL, as bench/gigaam_bench_model
// writes it).
#include <benchmark/benchmark.h>
#include <torch/torch.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>

#include "recognition/checkpoint.h"
#include "recognition/engine/model.h"
#include "recognition/engine/real_layout.h"
#include "recognition/engine/torch_model.h"

namespace {

namespace fs = std::filesystem;
namespace eng = slv::recognition::engine;

fs::path ref_dir() { return fs::path(SLV_SOURCE_DIR) / "tests" / "fixtures" / "gigaam-ref"; }

constexpr double BLANK_BIAS = eng::SPEECH_BLANK_BIAS;

eng::Model& ours() {
    static std::vector<std::shared_ptr<std::vector<float>>> kept;
    static eng::Model m(
        nlohmann::ordered_json::parse(eng::REAL_CFG),
        [](const std::string& name, const std::vector<int64_t>& shape) {
            kept.push_back(std::make_shared<std::vector<float>>(eng::real_layout_weight(name, shape, BLANK_BIAS)));
            return eng::Weight{kept.back()->data(), kept.back()};
        },
        "cpu");
    return m;
}

eng::torch_ref::Model& theirs() {
    static eng::torch_ref::Model m(
        nlohmann::ordered_json::parse(eng::REAL_CFG),
        [](const std::string& name, const std::vector<int64_t>& shape) {
            std::vector<float> v = eng::real_layout_weight(name, shape, BLANK_BIAS);
            return torch::from_blob(v.data(), shape, torch::kFloat32).clone();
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

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Each iteration runs both engines on the same input, in alternating order,
// so that the machine's load falls on both alike. Counters: the median
// seconds of each and their ratio (libtorch over ours: above 1 means ours is
// faster).
void BM_RealLayoutRecognize20sPaired(benchmark::State& state) {
    const int threads = int(state.range(0));
    eng::Model& a = ours();
    eng::torch_ref::Model& b = theirs();
    eng::Model::set_threads(threads);
    torch::set_num_threads(threads);
    const std::vector<float> x = audio(20);
    std::vector<double> ta, tb;
    size_t tokens = 0;
    bool same = true;
    a.recognize(x);  // warm-up: buffers and tables
    b.recognize(x);
    using Clock = std::chrono::steady_clock;
    int64_t round = 0;
    for (auto _ : state) {
        for (int k = 0; k < 2; ++k) {
            const bool ours_now = (k == 0) == (round % 2 == 0);
            auto t0 = Clock::now();
            if (ours_now) {
                auto g = a.recognize(x);
                ta.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                tokens = g.ids.size();
            } else {
                auto g = b.recognize(x);
                tb.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
                same = same && g.ids.size() == tokens;
            }
        }
        ++round;
    }
    state.counters["ours_s"] = median(ta);
    state.counters["torch_s"] = median(tb);
    state.counters["ratio"] = median(tb) / median(ta);
    state.counters["tokens"] = double(tokens);
    if (!same) state.SkipWithError("the engines gave different numbers of tokens");
}
BENCHMARK(BM_RealLayoutRecognize20sPaired)->Arg(1)->Arg(4)->Arg(15)->Unit(benchmark::kSecond)->Iterations(7);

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
