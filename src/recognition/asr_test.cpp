// The recogniser interface: the GigaAM adapter and the tone-coded fake that
// the other tests hear recordings with.
#include "recognition/asr.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "recognition/testing.h"
#include "support/support.h"

namespace slv::recognition {
namespace {

using testing::Tone;

TEST(Asr, GigaamAdapterGivesTheRuntimeWords) {
    const fs::path ref = test::gigaam_ref_dir();
    auto m = load_gigaam(ref / "cfg1", "cpu");
    std::vector<Word> w = m->transcribe(ref / "wavs" / "speech_2s.wav", true);
    std::ifstream f(ref / "cfg1" / "cases" / "speech_2s" / "expected.json");
    const auto want = nlohmann::json::parse(f)["transcribe"]["words"];
    ASSERT_EQ(w.size(), want.size());
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].text, want[i]["text"].get<std::string>());
        EXPECT_EQ(w[i].start, want[i]["start"].get<double>());
    }
    EXPECT_THROW(load_gigaam(ref / "missing", "cpu"), Error);
}

TEST(Asr, ToneModelHearsEveryWordAtItsTime) {
    test::TempDir td;
    const std::vector<Tone> tones = {{"раз", 0.5, 0.3}, {"восемь", 1.2, 0.4}, {"пять", 2.0, 0.25}, {"два", 2.6, 0.3}};
    for (auto [sr, ch] : {std::pair{16000, 1}, std::pair{44100, 2}}) {
        SCOPED_TRACE(sr);
        testing::write_tones(td / "t.wav", 3.5, tones, sr, ch);
        auto log = std::make_shared<testing::ToneLog>();
        auto m = testing::tone_loader(log)("cpu");
        std::vector<Word> w = m->transcribe(td / "t.wav", true);
        ASSERT_EQ(w.size(), tones.size());
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i].text, tones[i].word);
            EXPECT_NEAR(w[i].start, tones[i].start, 0.011);
            EXPECT_NEAR(w[i].end, tones[i].start + tones[i].dur, 0.011);
        }
        EXPECT_NEAR(log->heard.at(0), 3.5, 1e-3);
    }
}

}  // namespace
}  // namespace slv::recognition
