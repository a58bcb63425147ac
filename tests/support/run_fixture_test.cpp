// The run fixture set up as a run finds it: the recogniser's words come from
// the seeded cache under the real fingerprint with no converter run and no
// model loaded, the island cache is keyed by the very islands the run
// computes, and the committed files hold what their script says they hold.
#include "support/run_fixture.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>

#include "audio/audio.h"
#include "audio/track.h"
#include "base/jsonfile.h"
#include "base/settings.h"
#include "recognition/recognize.h"
#include "recognition/testing.h"

namespace slv {
namespace {

using recognition::Word;

json::Value load(const fs::path& p) {
    auto v = text::load_json(p);
    if (!v) throw std::runtime_error("unreadable " + p.string());
    return *v;
}

bool hundredths(double t) { return std::abs(t * 100 - std::round(t * 100)) < 1e-6; }

std::vector<std::string> texts(const std::vector<Word>& W) {
    std::vector<std::string> t;
    for (const Word& w : W) t.push_back(w.text);
    return t;
}

// The retake's first take is heard; the stutter as the whole word alone.
const std::vector<std::string> HEARD = {"Глава", "первая", "Утром", "мы",     "пошли",  "в",      "лес",
                                        "Там",   "было",   "тихо",  "Там",    "было",   "тихо",   "и",
                                        "светло", "Глава", "вторая", "Птицы", "пели",   "на",     "ветках",
                                        "Мы",    "долго",  "гуляли", "по",    "тропинке"};

TEST(RunFixture, RecognitionTakesTheSeededWordsWithoutConverterOrModel) {
    for (bool second : {false, true}) {
        SCOPED_TRACE(second ? "with the second check" : "main check only");
        recognition::testing::Machine box;  // logs every model load
        for (const char* prog : {"ffmpeg", "whisper-cli"})
            recognition::testing::write_script(box.bin(), prog, "echo run >> '" + (box.home / "ran").string() + "'\n");
        test::RunFixture fx;
        recognition::testing::Env home{{"HOME", fx.home().string()}};
        recognition::testing::Lines out;
        const recognition::Recognized r = recognition::recognize(fx.recording(), fx.cache(), second);
        EXPECT_TRUE(box.log->loads.empty());
        EXPECT_FALSE(fs::exists(box.home / "ran"));
        EXPECT_TRUE(out.lines.empty());
        EXPECT_EQ(texts(r.G), HEARD);
        for (size_t i = 0; i < r.G.size(); ++i) {
            SCOPED_TRACE(r.G[i].text);
            EXPECT_TRUE(hundredths(r.G[i].start) && hundredths(r.G[i].end));
            EXPECT_LT(r.G[i].start, r.G[i].end);
            if (i) {
                EXPECT_LE(r.G[i - 1].end, r.G[i].start);
            }
        }
        ASSERT_EQ(bool(r.W), second);
        if (second) {
            EXPECT_EQ(texts(*r.W), HEARD);
        }
    }
}

TEST(RunFixture, IslandCacheIsKeyedByTheRecordingsIslands) {
    test::RunFixture fx;
    const audio::Audio a(fx.recording(), Settings::parse("[levels]\nvoice = -35\ndrop = -45\nsilence = -60\n"
                                                         "breath_max = 0.3\n"));
    const std::vector<audio::Island> I = audio::islands(a);
    const json::Value seeded = load(fx.cached(".orphans.json"));
    ASSERT_EQ(seeded.size(), I.size());
    for (size_t i = 0; i < I.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seeded[i]["u"].get<double>(), I[i].start);  // exactly, as the run compares nothing rounded
        EXPECT_EQ(seeded[i]["v"].get<double>(), I[i].end);
        for (const json::Value& w : seeded[i]["words"]) {
            EXPECT_GE(w[1].get<double>(), std::round(I[i].start * 100) / 100);
            EXPECT_LE(w[2].get<double>(), std::round(I[i].end * 100) / 100);
            EXPECT_TRUE(hundredths(w[1].get<double>()) && hundredths(w[2].get<double>()));
        }
    }
    // Wordless islands are the cough and the stutter's broken-off start.
    const json::Value meta = load(test::run_fixture_file("narration.json"));
    std::vector<std::string> wordless;
    for (const json::Value& g : seeded)
        if (g["words"].empty()) {
            const double mid = (g["u"].get<double>() + g["v"].get<double>()) / 2;
            for (const char* k : {"cough", "stutter"})
                if (meta[k][0].get<double>() <= mid && mid < meta[k][1].get<double>()) wordless.push_back(k);
        }
    EXPECT_EQ(wordless, (std::vector<std::string>{"cough", "stutter"}));
    EXPECT_TRUE(load(fx.cached(".stutters.json")).is_object());
}

TEST(RunFixture, RecordingIsMono24BitAt44100AndTheBookHasTwoChapters) {
    const audio::Info i = audio::info(test::run_fixture_file("narration.flac"));
    EXPECT_EQ(i.sr, 44100);
    EXPECT_EQ(i.ch, 1);
    EXPECT_EQ(i.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const std::string book = test::read_text(test::run_fixture_file("book.txt"));
    EXPECT_EQ(book.find("Глава первая\n"), 0u);
    EXPECT_NE(book.find("\nГлава вторая\n"), std::string::npos);
}

}  // namespace
}  // namespace slv
