// The engine against the earlier libtorch computation on the published
// layout with random weights, fed the spoken run fixture: the same tokens at
// the same encoder frames (and so the same words and times).
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <algorithm>
#include <cmath>

#include "audio/sound.h"
#include "audio/track.h"
#include "recognition/engine/model.h"
#include "recognition/engine/real_layout.h"
#include "recognition/engine/torch_model.h"
#include "support/support.h"

namespace slv::recognition::engine {
namespace {

// The run fixture at 16 kHz on 16-bit steps, as the recogniser hears it.
std::vector<float> narration() {
    audio::Decoded d = audio::decode(test::source_dir() / "tests" / "fixtures" / "run" / "narration.flac");
    std::vector<float> mono = audio::resample(audio::to_mono(d.samples, d.ch), d.sr, SAMPLE_RATE);
    for (float& s : mono) s = float(std::clamp(std::nearbyint(double(s) * 32768.0), -32768.0, 32767.0) / 32768.0);
    return mono;
}

class Differential : public testing::TestWithParam<double> {};

TEST_P(Differential, SameTokensAndFramesAsLibtorch) {
    const double blank_bias = GetParam();
    const auto cfg = nlohmann::ordered_json::parse(REAL_CFG);
    std::vector<std::shared_ptr<std::vector<float>>> kept;
    Model ours(
        cfg,
        [&](const std::string& name, const std::vector<int64_t>& shape) {
            kept.push_back(std::make_shared<std::vector<float>>(real_layout_weight(name, shape, blank_bias)));
            return Weight{kept.back()->data(), kept.back()};
        },
        "cpu");
    std::vector<float> samples = narration();
    ASSERT_GT(samples.size(), size_t(10 * SAMPLE_RATE));
    Greedy a = ours.recognize(samples);
    {
        torch_ref::Model theirs(
            cfg,
            [&](const std::string& name, const std::vector<int64_t>& shape) {
                std::vector<float> v = real_layout_weight(name, shape, blank_bias);
                return torch::from_blob(v.data(), shape, torch::kFloat32).clone();
            },
            "cpu");
        torch_ref::Greedy b = theirs.recognize(samples);
        EXPECT_EQ(a.t_enc, b.t_enc);
        EXPECT_EQ(a.ids, b.ids);
        EXPECT_EQ(a.frames, b.frames);
    }
    // Too few tokens would leave the comparison without content.
    EXPECT_GT(a.ids.size(), size_t(20)) << "blank bias " << blank_bias;
}

INSTANTIATE_TEST_SUITE_P(BlankBias, Differential, testing::Values(0.0, 6.0));

}  // namespace
}  // namespace slv::recognition::engine
