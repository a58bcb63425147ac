// The main recogniser's speed: real-time factor of a model with the real
// layout (768 wide, 16 layers, 16 heads, random weights) on 20 s of audio,
// and the checkpoint reader's throughput on the reference checkpoints.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <numbers>
#include <random>

#include "recognition/checkpoint.h"
#include "recognition/engine/model.h"

namespace {

namespace fs = std::filesystem;
using slv::recognition::engine::Model;

// The real v3_e2e_rnnt config as reported for the published model.
const char* REAL_CFG = R"({
 "model_class": "rnnt", "sample_rate": 16000,
 "preprocessor": {"_target_": "gigaam.preprocess.FeatureExtractor", "sample_rate": 16000, "features": 64,
   "win_length": 320, "hop_length": 160, "mel_scale": "htk", "n_fft": 320, "mel_norm": null, "center": false},
 "encoder": {"_target_": "gigaam.encoder.ConformerEncoder", "feat_in": 64, "n_layers": 16, "d_model": 768,
   "subsampling_factor": 4, "ff_expansion_factor": 4, "self_attention_model": "rotary", "pos_emb_max_len": 5000,
   "n_heads": 16, "conv_kernel_size": 5, "flash_attn": false, "subs_kernel_size": 5, "subsampling": "conv1d",
   "conv_norm_type": "layer_norm"},
 "head": {"_target_": "gigaam.decoder.RNNTHead", "decoder": {"pred_hidden": 320, "pred_rnn_layers": 1, "num_classes": 1025},
   "joint": {"enc_hidden": 768, "pred_hidden": 320, "joint_hidden": 320, "num_classes": 1025}},
 "decoding": {"_target_": "gigaam.decoding.RNNTGreedyDecoding", "vocabulary": null, "model_path": "x"},
 "model_name": "v3_e2e_rnnt"})";

fs::path ref_dir() {
    const char* env = std::getenv("SLV_SHARED_DIR");
    return fs::path(env ? env : SLV_SHARED_DIR_DEFAULT) / "gigaam-ref";
}

// `blank_bias`: added to the blank's output bias. Random joints emit the
// most tokens a frame allows (10); real speech gives a few per second, so
// the two variants bracket the decoding cost.
Model& real_model(double blank_bias) {
    static std::map<double, std::unique_ptr<Model>> models;
    std::unique_ptr<Model>& m = models[blank_bias];
    if (!m) m = [&] {
        torch::manual_seed(7);
        int64_t elements = 0;
        auto weights = [&](const std::string& name, const std::vector<int64_t>& shape) {
            int64_t n = 1;
            for (int64_t s : shape) n *= s;
            elements += n;
            if (name.ends_with("window")) return torch::hann_window(320);
            if (name.ends_with("mel_scale.fb")) return torch::rand(shape) * 0.05;
            if (name == "head.joint.joint_net.1.bias") {
                torch::Tensor b = torch::zeros(shape);
                b[shape[0] - 1] = blank_bias;
                return b;
            }
            if (shape.size() == 1 && name.find("norm") != std::string::npos && name.ends_with("weight"))
                return torch::ones(shape);
            int64_t fan_in = shape.size() > 1 ? n / shape[0] : 1;
            return torch::randn(shape) / std::sqrt(double(fan_in));
        };
        auto model = std::make_unique<Model>(nlohmann::ordered_json::parse(REAL_CFG), weights, "cpu");
        std::printf("real layout: %lld weights\n", static_cast<long long>(elements));
        return model;
    }();
    return *m;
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

void BM_RealLayoutRecognize20s(benchmark::State& state) {
    Model& m = real_model(double(state.range(0)));
    const std::vector<float> x = audio(20);
    size_t tokens = 0;
    for (auto _ : state) {
        auto g = m.recognize(x);
        tokens = g.ids.size();
        benchmark::DoNotOptimize(g);
    }
    state.counters["RTF"] = benchmark::Counter(state.iterations() * 20.0, benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
    state.counters["tokens"] = double(tokens);
}
BENCHMARK(BM_RealLayoutRecognize20s)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void BM_RealLayoutFeaturesAndEncoder20s(benchmark::State& state) {
    Model& m = real_model(0);
    const std::vector<float> x = audio(20);
    for (auto _ : state) benchmark::DoNotOptimize(m.encode(m.features(x)));
    state.counters["RTF"] = benchmark::Counter(state.iterations() * 20.0, benchmark::Counter::kIsRate |
                                                                               benchmark::Counter::kInvert);
}
BENCHMARK(BM_RealLayoutFeaturesAndEncoder20s)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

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
    for (auto _ : state) benchmark::DoNotOptimize(Model::load(p, "cpu"));
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CheckpointLoadModel)->DenseRange(1, 3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
