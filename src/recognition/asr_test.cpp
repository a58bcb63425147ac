// The recogniser interface: the GigaAM adapter and the tone-coded fake that
// the other tests hear recordings with.
#include "recognition/asr.h"

#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "audio/sound.h"
#include "recognition/testing.h"
#include "recognition/wavfile.h"
#include "support/support.h"

namespace slv::recognition {
namespace {

using testing::Tone;

// Times are compared exactly, with no tolerance, so the adapter must hand the runtime's numbers
// through without rounding them or changing their unit.
TEST(Asr, GigaamAdapterGivesTheRuntimeWords) {
    const fs::path ref = test::gigaam_ref_dir();
    auto m = load_gigaam(ref / "cfg1", "cpu");
    std::vector<Word> w = m->transcribe(ref / "wavs" / "speech_2s.wav", true);
    std::ifstream f(ref / "cfg1" / "cases" / "speech_2s" / "expected.json");
    const auto want = nlohmann::json::parse(f)["transcribe"]["words"];
    // The loop below indexes both lists by the same i, so a difference in length has to end the
    // test here.
    ASSERT_EQ(w.size(), want.size());
    for (size_t i = 0; i < w.size(); ++i) {
        EXPECT_EQ(w[i].text, want[i]["text"].get<std::string>());
        EXPECT_EQ(w[i].start, want[i]["start"].get<double>());
    }
    EXPECT_THROW(load_gigaam(ref / "missing", "cpu"), Error);
}

// Checks that transcribe_mono gives the same words and the same times, to the last bit, as
// transcribe on a 16-bit file of the samples.
TEST(Asr, GigaamHearsSamplesAsTheFileOfThem) {
    // Speech at the recording rates narrators use, a stretch of it pushed
    // beyond full scale, heard from memory and from its 16-bit file alike.
    const fs::path ref = test::gigaam_ref_dir();
    auto m = load_gigaam(ref / "cfg1", "cpu");
    const std::vector<float> speech = read_audio(ref / "wavs" / "speech_7s.wav");
    test::TempDir td;
    for (int sr : {16000, 44100, 48000}) {
        SCOPED_TRACE(sr);
        std::vector<float> x = audio::resample(speech, SAMPLE_RATE, sr);
        // From a third to half of the signal, samples are made four times louder: 0.5 becomes 2.0,
        // which 16 bits cannot hold. The path from memory must therefore limit samples just as
        // writing the file does.
        for (size_t i = x.size() / 3; i < x.size() / 2; ++i) x[i] *= 4;
        write_pcm16(td / "o.wav", x, 1, sr);
        const std::vector<Word> want = m->transcribe(td / "o.wav", true);
        const std::optional<std::vector<Word>> got = m->transcribe_mono(x, sr, true);
        ASSERT_TRUE(got);
        // Two empty results would agree and prove nothing, so the file must yield some words.
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(got->size(), want.size());
        for (size_t i = 0; i < want.size(); ++i) {
            EXPECT_EQ((*got)[i].text, want[i].text) << i;
            EXPECT_EQ((*got)[i].start, want[i].start) << i;
            EXPECT_EQ((*got)[i].end, want[i].end) << i;
        }
    }
    // The fake hears files only.
    EXPECT_FALSE(testing::tone_loader(std::make_shared<testing::ToneLog>())("cpu")->transcribe_mono(speech, 16000, true));
}

// Runs the fake at 16 kHz mono and at 44.1 kHz stereo, so that its times are shown not to depend
// on rate or channel count.
TEST(Asr, ToneModelHearsEveryWordAtItsTime) {
    test::TempDir td;
    const std::vector<Tone> tones = {{"раз", 0.5, 0.3}, {"восемь", 1.2, 0.4}, {"пять", 2.0, 0.25}, {"два", 2.6, 0.3}};
    for (auto [sr, ch] : {std::pair{16000, 1}, std::pair{44100, 2}}) {
        SCOPED_TRACE(sr);
        testing::write_tones(td / "t.wav", 3.5, tones, sr, ch);
        // The log is shared with the model, so the test can still read what was heard after the
        // call.
        auto log = std::make_shared<testing::ToneLog>();
        auto m = testing::tone_loader(log)("cpu");
        std::vector<Word> w = m->transcribe(td / "t.wav", true);
        ASSERT_EQ(w.size(), tones.size());
        for (size_t i = 0; i < w.size(); ++i) {
            EXPECT_EQ(w[i].text, tones[i].word);
            // With the 0.011 s tolerance, the first tone, 0.5 s in and 0.3 s long, may start at
            // 0.489 to 0.511 and end at 0.789 to 0.811.
            EXPECT_NEAR(w[i].start, tones[i].start, 0.011);
            EXPECT_NEAR(w[i].end, tones[i].start + tones[i].dur, 0.011);
        }
        EXPECT_NEAR(log->heard.at(0), 3.5, 1e-3);
    }
}

}  // namespace
}  // namespace slv::recognition
