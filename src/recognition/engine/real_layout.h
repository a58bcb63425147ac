#pragma once
// The published model's layout (768 wide, 16 layers, 16 heads, 1025
// classes) with random weights, for measuring and comparing the engine on
// the real shapes where the real weights are not at hand. The same name
// always gives the same values.
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

namespace slv::recognition::engine {

// The v3_e2e_rnnt config as reported for the published model.
inline constexpr const char* REAL_CFG = R"({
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

// The random joint gives a token on every step up to a blank bias of about
// 4.17 and none from 4.5; this one gives about as many tokens a second as
// speech has (53 in 20 s of the benchmark's tone, 51 in the run fixture).
inline constexpr double SPEECH_BLANK_BIAS = 4.18;

// Values of the weight `name`: a periodic Hann window, a small positive
// mel filterbank, unit norm gains, the joint's output bias zero but for
// `blank_bias` on the blank, anything else uniform with unit variance over
// the square root of its fan-in. Random joints emit the most tokens a frame
// allows; a large blank bias gives the few tokens a second of real speech.
inline std::vector<float> real_layout_weight(const std::string& name, const std::vector<int64_t>& shape,
                                             double blank_bias) {
    int64_t n = 1;
    for (int64_t s : shape) n *= s;
    std::vector<float> v(static_cast<size_t>(n));
    // splitmix64 seeded by the name
    uint64_t state = 1469598103934665603ull;
    for (unsigned char ch : name) state = (state ^ ch) * 1099511628211ull;
    auto next = [&] {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return double((z ^ (z >> 31)) >> 11) / 9007199254740992.0;  // [0, 1)
    };
    auto ends = [&](const char* s) {
        const std::string t(s);
        return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    if (ends("window")) {
        for (int64_t i = 0; i < n; ++i) v[size_t(i)] = float(0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n)));
    } else if (ends("mel_scale.fb")) {
        for (float& x : v) x = float(next() * 0.05);
    } else if (name == "head.joint.joint_net.1.bias") {
        v.back() = float(blank_bias);
    } else if (shape.size() == 1 && name.find("norm") != std::string::npos && ends("weight")) {
        for (float& x : v) x = 1.0f;
    } else {
        const double fan_in = shape.size() > 1 ? double(n / shape[0]) : 1.0;
        const double scale = std::sqrt(3.0 / fan_in);
        for (float& x : v) x = float((2 * next() - 1) * scale);
    }
    return v;
}

}  // namespace slv::recognition::engine
