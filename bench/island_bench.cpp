// What one loud island costs the island pass, stage by stage, for islands of
// 0.5 to 8 s on the real model layout (random weights, the checkpoint
// named by SLV_GIGAAM_BENCH_MODEL): the snippet made
// ready for the model (through a 16-bit WAV file and read back, or in
// memory), the features, the encoder, the decoder, and the whole
// recognition, and eight islands heard side by side. The counter `speech_x`
// is seconds of island per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <span>

#include "recognition/engine/model.h"
#include "recognition/gigaam.h"
#include "recognition/wavfile.h"

namespace {

namespace fs = std::filesystem;
namespace eng = slv::recognition::engine;
namespace rec = slv::recognition;

constexpr int RATE = 44100;  // of the recording the snippet is cut from

// The full-size checkpoint named by SLV_GIGAAM_BENCH_MODEL, as
// bench/gigaam_bench_model writes it.
eng::Model& model() {
    static const std::unique_ptr<eng::Model> m = [] {
        const char* env = std::getenv("SLV_GIGAAM_BENCH_MODEL");
        if (!env) throw std::runtime_error("SLV_GIGAAM_BENCH_MODEL names no checkpoint");
        return eng::Model::load(env, "cpu");
    }();
    return *m;
}

// A voiced tone with noise, `seconds` long at `rate`.
std::vector<float> island(double seconds, int rate) {
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    std::vector<float> x(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < x.size(); ++i) {
        const double t = double(i) / rate;
        x[i] = 0.2f * float(std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t * 2)) * t)) + noise(rng);
    }
    return x;
}

double seconds(const benchmark::State& state) { return double(state.range(0)) / 10.0; }

void rate(benchmark::State& state) {
    state.counters["speech_x"] =
        benchmark::Counter(seconds(state) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SnippetThroughFile(benchmark::State& state) {
    const std::vector<float> x = island(seconds(state), RATE);
    const fs::path wav = fs::temp_directory_path() / "slv-island-bench.wav";
    for (auto _ : state) {
        rec::write_pcm16(wav, x, 1, RATE);
        benchmark::DoNotOptimize(rec::read_audio(wav));
    }
    fs::remove(wav);
    rate(state);
}

void BM_SnippetInMemory(benchmark::State& state) {
    const std::vector<float> x = island(seconds(state), RATE);
    for (auto _ : state) benchmark::DoNotOptimize(rec::read_audio_as_pcm16(x, RATE));
    rate(state);
}

void BM_Features(benchmark::State& state) {
    const std::vector<float> x = rec::read_audio_as_pcm16(island(seconds(state), RATE), RATE);
    model().features(x);
    for (auto _ : state) benchmark::DoNotOptimize(model().features(x));
    rate(state);
}

void BM_Encoder(benchmark::State& state) {
    const eng::Array f = model().features(rec::read_audio_as_pcm16(island(seconds(state), RATE), RATE));
    model().encode(f);
    for (auto _ : state) benchmark::DoNotOptimize(model().encode(f));
    rate(state);
}

void BM_Decoder(benchmark::State& state) {
    const eng::Array e = model().encode(model().features(rec::read_audio_as_pcm16(island(seconds(state), RATE), RATE)));
    size_t tokens = model().decode(e).ids.size();
    for (auto _ : state) tokens = model().decode(e).ids.size();
    state.counters["tokens"] = double(tokens);
    rate(state);
}

void BM_Recognize(benchmark::State& state) {
    const std::vector<float> x = rec::read_audio_as_pcm16(island(seconds(state), RATE), RATE);
    model().recognize(x);
    for (auto _ : state) benchmark::DoNotOptimize(model().recognize(x));
    rate(state);
}

// Eight islands of the length heard side by side, each on one thread.
void BM_RecognizeEach(benchmark::State& state) {
    const std::vector<float> x = rec::read_audio_as_pcm16(island(seconds(state), RATE), RATE);
    const std::vector<std::span<const float>> eight(8, std::span<const float>(x));
    model().recognize_each(eight);
    for (auto _ : state) benchmark::DoNotOptimize(model().recognize_each(eight));
    state.counters["speech_x"] =
        benchmark::Counter(8 * seconds(state) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Island lengths in tenths of a second.
void lengths(benchmark::internal::Benchmark* b) {
    for (int tenths : {5, 10, 20, 40, 80}) b->Arg(tenths);
    b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
}

BENCHMARK(BM_SnippetThroughFile)->Apply(lengths);
BENCHMARK(BM_SnippetInMemory)->Apply(lengths);
BENCHMARK(BM_Features)->Apply(lengths);
BENCHMARK(BM_Encoder)->Apply(lengths);
BENCHMARK(BM_Decoder)->Apply(lengths);
BENCHMARK(BM_Recognize)->Apply(lengths);
BENCHMARK(BM_RecognizeEach)->Apply(lengths);

}  // namespace

BENCHMARK_MAIN();
