// Agreement of the computation with the reference implementation's recorded
// outputs on small random-weight models of the real classes: features,
// encoder (and each layer), greedy ids and frames.
#include "recognition/engine/model.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <span>

#include "support/support.h"

namespace slv::recognition::engine {
namespace {

namespace fs = std::filesystem;

fs::path ref_dir() { return test::gigaam_ref_dir(); }

// A file that cannot be opened leaves the stream failed, and the parser then throws on the empty
// input, so the test stops there.
nlohmann::json read_json(const fs::path& p) {
    std::ifstream f(p);
    return nlohmann::json::parse(f);
}

// Takes the raw bytes as 32-bit floats in the machine's own byte order. Bytes past the last whole
// four are dropped, and a file that cannot be opened gives an empty vector, which the size check
// in expect_close reports when values were expected.
std::vector<float> read_f32(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    std::vector<float> v(s.size() / 4);
    std::memcpy(v.data(), s.data(), v.size() * 4);
    return v;
}

// Largest |a - b| - rel * |b| over the values; <= abs_tol means agreement.
void expect_close(const Array& got, const fs::path& want_file, const std::vector<int64_t>& shape, double abs_tol,
                  double rel_tol) {
    // ASSERT_EQ in this void helper leaves the helper alone; the calling test goes on to its next
    // check.
    ASSERT_EQ(got.shape, shape) << want_file;
    std::vector<float> want = read_f32(want_file);
    ASSERT_EQ(got.data.size(), want.size()) << want_file;
    const float* a = got.data.data();
    double worst = 0;
    size_t at = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        // The relative allowance is taken off before the comparison. With rel_tol 1e-4, 100.005
        // against 100 gives 0.005 - 0.01 = -0.005, which does not raise worst above its starting
        // 0.
        double d = std::abs(double(a[i]) - want[i]) - rel_tol * std::abs(double(want[i]));
        if (!(d <= worst)) {
            worst = d;
            at = i;
        }
    }
    EXPECT_LE(worst, abs_tol) << want_file << " at " << at << ": " << a[at] << " vs " << want[at];
}

// The samples of a 16-bit mono WAV as the reference reads them (/ 32768),
// from the "data" chunk.
std::vector<float> wav_samples(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(f)), {});
    // The first 12 bytes are the RIFF header: the tag, a size and "WAVE". The chunks begin after
    // it, each with a four-byte tag and a four-byte length.
    size_t pos = 12;
    while (pos + 8 <= s.size()) {
        uint32_t len;
        std::memcpy(&len, s.data() + pos + 4, 4);
        if (s.compare(pos, 4, "data") == 0) {
            std::vector<float> out(len / 2);
            for (size_t i = 0; i < out.size(); ++i) {
                int16_t v;
                std::memcpy(&v, s.data() + pos + 8 + 2 * i, 2);
                // Full scale maps to [-1, 1): -32768 gives -1.0 and 16384 gives 0.5.
                out[i] = static_cast<float>(v / 32768.0);
            }
            return out;
        }
        // RIFF pads a chunk of odd length with one byte that its length does not count: a chunk of
        // 5 bytes moves pos by 8 + 5 + 1 = 14. Without the last term the next tag would be read
        // one byte off.
        pos += 8 + len + (len & 1);
    }
    return {};
}

struct Case {
    std::string cfg, wav;
};

std::vector<Case> all_cases() {
    std::vector<Case> v;
    for (const char* c : {"cfg1", "cfg2", "cfg3"})
        for (const char* w : {"speech_2s", "speech_7s", "speech_19s", "silence_1p5s"}) v.push_back({c, w});
    return v;
}

// A model is loaded at the first request for its config and kept in the static map, so later tests
// share it. The thread count is set just on that first load, which is why tests that change it
// must put it back to 4 before they end.
Model& model(const std::string& cfg) {
    static std::map<std::string, std::unique_ptr<Model>> models;
    auto& m = models[cfg];
    if (!m) {
        // The reference ran with 4 threads.
        Model::set_threads(4);
        m = Model::load(ref_dir() / cfg / "v3_e2e_rnnt.ckpt", "cpu");
    }
    return *m;
}

class Reference : public testing::TestWithParam<Case> {};

TEST_P(Reference, AgreesWithTheReferenceOutputs) {
    const Case& c = GetParam();
    const fs::path dir = ref_dir() / c.cfg / "cases" / c.wav;
    const nlohmann::json e = read_json(dir / "expected.json");
    Model& m = model(c.cfg);

    std::vector<float> samples = wav_samples(ref_dir() / e["wav"].get<std::string>());
    // Checked before any computation, so a wrongly read WAV shows up here and not as a difference
    // in the features.
    ASSERT_EQ(samples.size(), e["num_samples"].get<size_t>());

    Array feats = m.features(samples);
    // The relative tolerance is 0 here: features must agree within 1e-4 whatever their size, while
    // the encoder's outputs are also allowed 1e-4 of the wanted value.
    expect_close(feats, dir / "features.f32", e["features"]["shape"].get<std::vector<int64_t>>(), 1e-4, 0);
    // The encoder is fed the reference's own features, so its check does not
    // depend on the one above.
    const Array ref_feats{feats.shape, read_f32(dir / "features.f32")};
    Array enc = m.encode(ref_feats);
    expect_close(enc, dir / "encoded.f32", e["encoded"]["shape"].get<std::vector<int64_t>>(), 1e-4, 1e-4);
    ASSERT_EQ(enc.shape.at(2), e["encoded"]["length"].get<int64_t>());

    if (e.contains("intermediates")) {
        std::vector<Array> layers = m.encode_layers(ref_feats);
        const auto& im = e["intermediates"];
        ASSERT_EQ(layers.size(), im.size());
        for (size_t i = 0; i < layers.size(); ++i) {
            // encode_layers puts the subsampling output first, so the names run one behind the
            // index: 0 is "pre_encode", 1 is "layer0", 2 is "layer1".
            const auto& meta = im[i == 0 ? "pre_encode" : "layer" + std::to_string(i - 1)];
            expect_close(layers[i], dir / meta["file"].get<std::string>(), meta["shape"].get<std::vector<int64_t>>(),
                         1e-4, 1e-4);
        }
    }

    const auto& greedy = e["greedy"];
    EXPECT_EQ(m.blank_id(), greedy["blank_id"].get<int>());
    EXPECT_EQ(m.max_symbols_per_step(), greedy["max_symbols_per_step"].get<int>());
    // The decoder too starts from the recorded encoding, so an error in the encoder cannot show up
    // as wrong tokens here.
    Greedy g = m.decode(Array{enc.shape, read_f32(dir / "encoded.f32")});
    EXPECT_EQ(g.ids, greedy["token_ids"].get<std::vector<int>>());
    EXPECT_EQ(g.frames, greedy["token_frames"].get<std::vector<int>>());

    // The whole computation from the samples.
    Greedy all = m.recognize(samples);
    EXPECT_EQ(all.ids, g.ids);
    EXPECT_EQ(all.frames, g.frames);
    EXPECT_EQ(all.t_enc, enc.shape.at(2));
}

// The generator gives names such as cfg1_speech_2s. gtest takes letters, digits and underscores in
// them, and each must be unique, so new configs and inputs have to keep to that.
INSTANTIATE_TEST_SUITE_P(AllConfigs, Reference, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case>& i) { return i.param.cfg + "_" + i.param.wav; });

// Pieces of the spoken inputs heard together get what each gets alone on
// one thread: the same ids, frames and length, whatever the thread count.
// The stack starts with pieces of a frame or two, holds one far longer than
// the rest in its middle and one too short to hear.
struct Pieces {
    std::vector<std::vector<float>> all;
    // These are positions in `all`, not lengths.
    size_t longest = 0, too_short = 0, tiny = 0;
};

Pieces spoken_pieces() {
    const std::vector<float> s19 = wav_samples(ref_dir() / "wavs" / "speech_19s.wav"),
                             s7 = wav_samples(ref_dir() / "wavs" / "speech_7s.wav"),
                             s2 = wav_samples(ref_dir() / "wavs" / "speech_2s.wav"),
                             quiet = wav_samples(ref_dir() / "wavs" / "silence_1p5s.wav");
    // Cuts from second a to second b at 16000 samples a second: 0.5 to 0.52 is samples 8000 to
    // 8320, 320 in all. The end is held to the input's length but the start is not, so a must lie
    // within the input.
    auto cut = [](const std::vector<float>& x, double a, double b) {
        return std::vector<float>(x.begin() + int64_t(a * 16000),
                                  x.begin() + std::min(int64_t(b * 16000), int64_t(x.size())));
    };
    Pieces p;
    // The order matters: the three positions set below, and the literal 4 in the test that looks
    // for tokens, refer to it. Position 2 is 10.5 s long, the next longest cut, at position 4, is
    // 9 s, and position 8 is 160 samples.
    p.all = {cut(s2, 0.5, 0.52), cut(s7, 2, 2.06), cut(s19, 0, 10.5), s2,    cut(s19, 10, 19),
             cut(s7, 3, 8),      cut(s7, 1, 3.7),  quiet,             cut(s2, 0, 0.01), cut(s7, 0.4, 1.2)};
    p.tiny = 0;
    p.longest = 2;
    p.too_short = 8;
    return p;
}

void expect_same(const std::vector<Greedy>& got, const std::vector<Greedy>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].ids, want[i].ids) << "piece " << i << ", " << what;
        EXPECT_EQ(got[i].frames, want[i].frames) << "piece " << i << ", " << what;
        EXPECT_EQ(got[i].t_enc, want[i].t_enc) << "piece " << i << ", " << what;
    }
}

class SideBySide : public testing::TestWithParam<std::string> {};

TEST_P(SideBySide, GivesEachPieceItsResultAloneOnOneThread) {
    Model& m = model(GetParam());
    const Pieces p = spoken_pieces();
    // The spans point into p.all without copying, so p must stay alive and unchanged while they
    // are used.
    const std::vector<std::span<const float>> in(p.all.begin(), p.all.end());
    std::vector<Greedy> alone;
    // The wanted results come from one thread and one piece at a time; the runs below are compared
    // with them exactly, with no tolerance.
    Model::set_threads(1);
    for (const auto& x : p.all) alone.push_back(m.recognize(x));
    for (int threads : {4, 3}) {
        Model::set_threads(threads);
        expect_same(m.recognize_each(in), alone, std::to_string(threads) + " threads");
    }
    // alone on the whole team
    Model::set_threads(3);
    for (size_t i : {p.longest, p.tiny})
        expect_same({m.recognize(p.all[i])}, {alone[i]}, "piece " + std::to_string(i) + " alone on 3 threads");
    EXPECT_EQ(alone[p.too_short].t_enc, 0);
    EXPECT_GE(alone[p.tiny].t_enc, 1);
    EXPECT_LE(alone[p.tiny].t_enc, 2);
    // If both long pieces gave no tokens, the comparisons of ids and frames above would be
    // matching empty lists.
    EXPECT_GT(alone[p.longest].ids.size() + alone[4].ids.size(), 0u) << "the pieces should give tokens";
    // model() does not set the count again for a model already loaded, so it is restored here for
    // the tests that follow.
    Model::set_threads(4);
}

// More than a stack holds is heard in several, each piece still as alone.
TEST(SideBySide, HearsMoreThanAStackInSeveral) {
    Model& m = model("cfg1");
    const Pieces p = spoken_pieces();
    std::vector<std::span<const float>> in;
    std::vector<Greedy> want;
    int64_t total = 0;
    Model::set_threads(1);
    std::vector<Greedy> alone;
    // Each distinct piece is computed alone once; the loop below repeats these results instead of
    // computing them again.
    for (const auto& x : p.all) alone.push_back(m.recognize(x));
    // Whole rounds of the pieces are added until their samples exceed the limit by more than the
    // longest piece. Going by samples keeps the test valid if SIDE_BY_SIDE changes. The repeated
    // spans share the same memory.
    while (total <= Model::SIDE_BY_SIDE + int64_t(p.all[p.longest].size()))
        for (size_t i = 0; i < p.all.size(); ++i) {
            in.push_back(p.all[i]);
            want.push_back(alone[i]);
            total += int64_t(p.all[i].size());
        }
    Model::set_threads(4);
    expect_same(m.recognize_each(in), want, std::to_string(in.size()) + " pieces");
}

INSTANTIATE_TEST_SUITE_P(AllConfigs, SideBySide, testing::Values("cfg1", "cfg2", "cfg3"));

}  // namespace
}  // namespace slv::recognition::engine
