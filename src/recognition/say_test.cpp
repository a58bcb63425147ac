// Snippet recognition of loud islands: the stretch written, its bounds at the
// recording's ends, clipping, and a recogniser that fails.
#include "recognition/say.h"

#include <gtest/gtest.h>

#include "audio/track.h"
#include "base/settings.h"
#include "recognition/testing.h"

namespace slv::recognition {
namespace {

using testing::Lines;

TEST(Say, IslandSnippetsAreHeardOnTheirOwn) {
    test::TempDir td;
    testing::write_tones(td / "rec.wav", 3, {{"раз", 0.02, 0.4}, {"три", 1.0, 0.5}, {"семь", 2.6, 0.4}}, 44100, 2);
    const Settings cfg = Settings::parse("[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n");
    const audio::Audio a(td / "rec.wav", cfg);
    auto log = std::make_shared<testing::ToneLog>();
    testing::ToneModel m(log, "cpu");
    struct Case {
        double u, v;
        int64_t first, end;  // sample frames of the recording written
        std::string word;
        double start;  // of the word in the snippet
    };
    const Case cases[] = {
        {1.0, 1.5, int64_t((1.0 - 0.05) * 44100), int64_t((1.5 + 0.05) * 44100), "три", 0.05},
        {0.02, 0.42, 0, int64_t((0.42 + 0.05) * 44100), "раз", 0.02},
        {2.6, 2.98, int64_t((2.6 - 0.05) * 44100), 3 * 44100, "семь", 0.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Lines out;
        std::vector<Word> w = _say(m, a, c.u, c.v, td.path());
        EXPECT_TRUE(out.lines.empty());
        const audio::Track snip(td / "o.wav");
        EXPECT_EQ(snip.ch(), 1);
        EXPECT_EQ(audio::info(td / "o.wav").sr, 44100);
        EXPECT_EQ(snip.n(), c.end - c.first);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].text, c.word);
        EXPECT_NEAR(w[0].start, c.start, 0.011);
    }
    // A failing recogniser: no words, nothing printed, the snippet stays.
    log->dev_fails = {"cpu"};
    fs::remove(td / "o.wav");
    Lines out;
    EXPECT_TRUE(_say(m, a, 1.0, 1.5, td.path()).empty());
    EXPECT_TRUE(out.lines.empty());
    EXPECT_TRUE(fs::exists(td / "o.wav"));
    // The snippet cannot be written: the caller's failure.
    EXPECT_THROW(_say(m, a, 1.0, 1.5, td / "missing"), Error);
}

TEST(Say, LoudSamplesAreClippedNotWrapped) {
    test::TempDir td;
    audio::Audio a = audio::Audio::from_db(std::vector<float>(100, -80.0f), {-35, -45, -60, 0.3}, 1000);
    a.data = audio::Source(std::vector<float>(1000, 1.5f), 1);
    auto log = std::make_shared<testing::ToneLog>();
    testing::ToneModel m(log, "cpu");
    _say(m, a, 0.2, 0.3, td.path());
    const audio::Track snip(td / "o.wav");
    const audio::Slice all{};
    for (float s : snip[all]) ASSERT_GT(s, 0.99f);
}

}  // namespace
}  // namespace slv::recognition
