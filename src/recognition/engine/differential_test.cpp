// The engine against the earlier libtorch computation on the published
// layout with random weights, fed the spoken run fixture: the same tokens at
// the same encoder frames, and the same words and times. Both read the
// checkpoint bench/gigaam_bench_model writes; the folder for each blank bias
// is SLV_GIGAAM_BENCH_MODELS/bias-B (`gigaam_bench_model DIR/bias-B B`).
// SentencePiece carries its own protobuf, which cannot share a process with
// libtorch's: our words come from the program (`--asr-transcribe`), and
// libtorch's tokens become words with the pieces the tokenizer tool lists.
#include <gtest/gtest.h>
#include <torch/torch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <nlohmann/json.hpp>

#include "audio/sound.h"
#include "audio/track.h"
#include "recognition/engine/model.h"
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

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

struct Word {
    std::string text;
    double start, end;
};

// The recogniser's rule: a piece with the word mark starts a word, any
// other continues it; frame f spans [f, f + 1) encoder shifts.
std::vector<Word> words(const std::vector<std::string>& pieces, const torch_ref::Greedy& g, size_t n) {
    std::vector<Word> out;
    const double shift = (double(n) / SAMPLE_RATE) / double(g.t_enc);
    const std::string mark = "\xE2\x96\x81";
    for (size_t i = 0; i < g.ids.size(); ++i) {
        std::string piece = pieces.at(size_t(g.ids[i]));
        const bool starts = piece.rfind(mark, 0) == 0;
        if (starts) piece = piece.substr(mark.size());
        if (starts || out.empty()) out.push_back({"", g.frames[i] * shift, 0});
        out.back().text += piece;
        out.back().end = (g.frames[i] + 1) * shift;
    }
    std::erase_if(out, [](const Word& w) { return w.text.empty(); });
    return out;
}

// Blank biases as the folder names give them: every frame full of tokens,
// and about as many tokens a second as speech has.
class Differential : public testing::TestWithParam<std::string> {};

TEST_P(Differential, SameTokensFramesWordsAndTimesAsLibtorch) {
    const std::string blank_bias = GetParam();
    const char* root = std::getenv("SLV_GIGAAM_BENCH_MODELS");
    ASSERT_NE(root, nullptr) << "SLV_GIGAAM_BENCH_MODELS names no folder of benchmark models";
    const fs::path dir = fs::path(root) / ("bias-" + blank_bias);
    const fs::path ckpt = dir / "v3_e2e_rnnt.ckpt";
    ASSERT_TRUE(fs::is_regular_file(ckpt)) << "write it with: gigaam_bench_model " << dir.string() << " " << blank_bias;

    const std::vector<float> samples = narration();
    ASSERT_GT(samples.size(), size_t(10 * SAMPLE_RATE));
    // One model at a time: each holds the 890 MB of weights.
    torch_ref::Greedy b;
    { b = torch_ref::Model::load(ckpt, "cpu")->recognize(samples); }
    Greedy a;
    { a = Model::load(ckpt, "cpu")->recognize(samples); }
    EXPECT_EQ(a.t_enc, b.t_enc);
    EXPECT_EQ(a.ids, b.ids);
    EXPECT_EQ(a.frames, b.frames);
    // Too few tokens would leave the comparison without content.
    EXPECT_GT(a.ids.size(), size_t(20)) << "blank bias " << blank_bias;

    std::vector<std::string> pieces;
    std::istringstream vocab(run("spm_export_vocab --model='" + (dir / "v3_e2e_rnnt_tokenizer.model").string() + "'"));
    for (std::string line; std::getline(vocab, line);) pieces.push_back(line.substr(0, line.find('\t')));
    ASSERT_EQ(pieces.size(), size_t(1024));
    const std::vector<Word> theirs = words(pieces, b, samples.size());

    const auto ours = nlohmann::json::parse(run("'" + (test::binary_dir() / "selvarin").string() + "' --asr-transcribe '" +
                                                dir.string() + "' '" +
                                                (test::source_dir() / "tests/fixtures/run/narration.flac").string() + "'"));
    ASSERT_FALSE(theirs.empty());
    ASSERT_EQ(ours.size(), theirs.size()) << ours.dump();
    for (size_t i = 0; i < theirs.size(); ++i) {
        EXPECT_EQ(ours[i]["text"].get<std::string>(), theirs[i].text) << i;
        EXPECT_EQ(ours[i]["start"].get<double>(), theirs[i].start) << i;
        EXPECT_EQ(ours[i]["end"].get<double>(), theirs[i].end) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(BlankBias, Differential, testing::Values("0", "4.18"));

}  // namespace
}  // namespace slv::recognition::engine
