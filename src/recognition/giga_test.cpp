// The main check on tone recordings: cuts at silences, chunk times, progress,
// the excerpt, the one model of the process and the move to the processor.
#include "recognition/giga.h"

#include <gtest/gtest.h>

#include "audio/track.h"
#include "base/py.h"
#include "recognition/testing.h"

namespace slv::recognition {
namespace {

using testing::Lines;
using testing::Tone;

// A silence report with the given (start, end) pairs.
std::string report(const std::vector<std::pair<double, double>>& sil) {
    std::string r = "Input #0, wav\n";
    for (auto [a, b] : sil)
        r += "[silencedetect @ 0x55] silence_start: " + py::repr(a) + "\n[silencedetect @ 0x55] silence_end: " +
             py::repr(b) + " | silence_duration: " + py::repr(b - a) + "\n";
    return r;
}

TEST(Giga, CutsFallAtTheLatestSilenceWithinReach) {
    struct Case {
        std::string report;
        double dur;
        std::vector<double> want;
    };
    const Case cases[] = {
        {"", 12.5, {0.0, 12.5}},
        {"", 20, {0.0, 20}},
        {"", 65, {0.0, 20, 40, 60, 65}},
        {report({{2, 3}, {11, 13}, {17.5, 18.5}}), 30, {0.0, 18, 30}},
        // exactly 3 s after the last cut is too close, exactly 20 s is within reach
        {report({{2.5, 3.5}, {19.5, 20.5}}), 25, {0.0, 20, 25}},
        {report({{2.5, 3.5}}), 25, {0.0, 20, 25}},
        // a start without an end is dropped; a signed number does not match
        {report({{9, 11}}) + "silence_start: 15\n", 30, {0.0, 10, 30}},
        {"silence_start: -1\nsilence_end: 9\nsilence_start: 14\nsilence_end: 16\n", 30, {0.0, 11.5, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dur);
        EXPECT_EQ(split_cuts(c.report, c.dur), c.want);
    }
}

TEST(Giga, ConverterFindsTheSilences) {
    test::TempDir td;
    std::optional<test::PathFront> fake;
    if (os::WIN) fake.emplace(test::binary_dir() / "fakes");
    testing::write_tones(td / "a.wav", 30, {{"раз", 0, 9}, {"два", 11, 6}, {"три", 19, 11}});
    std::vector<double> cc = _split_points(td / "a.wav", 30);
    ASSERT_EQ(cc.size(), 3u);
    EXPECT_NEAR(cc[1], 18, 0.01);
    EXPECT_EQ(cc.back(), 30);
}

TEST(Giga, ExcerptIsTakenOneMinuteInWhenTheFileIsLongEnough) {
    testing::Machine box;
    const int sr = 1000;
    const std::pair<double, std::pair<int64_t, int64_t>> cases[] = {
        {100, {60000, 15000}}, {90, {0, 15000}}, {10, {0, 10000}}, {70, {0, 15000}}};
    for (auto [seconds, want] : cases) {
        SCOPED_TRACE(seconds);
        // A click marks the expected first frame.
        const fs::path wav = box.home / "w.wav";
        std::vector<float> x(size_t(seconds * sr), 0.0f);
        x[size_t(want.first)] = 0.5f;
        write_pcm16(wav, x, 1, sr);
        const fs::path s = _sample(wav, box.home.path());
        EXPECT_EQ(s, box.home / "sample.wav");
        audio::Track t(s);
        EXPECT_EQ(t.n(), want.second);
        const audio::Slice first{0, 1, std::nullopt};
        EXPECT_NEAR(t[first].at(0), 0.5, 1e-3);
    }
}

// A model that answers every chunk with the same words.
struct FixedModel : AsrModel {
    std::vector<Word> words;
    std::vector<Word> transcribe(const fs::path&, bool) override { return words; }
};

TEST(Giga, ToneRecordingIsHeardChunkByChunkWithRecordingTimes) {
    testing::Machine box;
    // 65 s: tone words with pauses, one stretch of 22 s without any silence.
    std::vector<Tone> tones;
    const char* w[] = {"раз", "два", "три", "четыре", "пять", "шесть", "семь", "восемь"};
    double t = 0.5;
    for (int k = 0; t < 30; ++k, t += 1.5) tones.push_back({w[k % 8], t, 1.0});
    tones.push_back({"восемь", 31, 22});
    for (int k = 0, i = 0; (t = 54 + 1.5 * i) < 64; ++i, ++k) tones.push_back({w[k % 8], t, 1.0});
    testing::write_tones(box.home / "a.wav", 65, tones);
    Lines out;
    auto m = _giga_model();
    ASSERT_EQ(out.lines, std::vector<std::string>{"Основная проверка считается на процессоре (модель за 0 с)"});
    EXPECT_EQ(_giga_model(), m);
    std::vector<Word> got = _giga(m, box.home / "a.wav", box.home.path(), true);
    for (double d : box.log->heard) EXPECT_LE(d, 20.0);
    const size_t chunks = box.log->heard.size();
    ASSERT_GE(chunks, 4u);
    std::vector<std::string> want_lines = {out.lines[0]};
    for (size_t i = 1; i <= chunks; ++i) want_lines.push_back("@" + py::fixed(double(i) / double(chunks), 2));
    EXPECT_EQ(out.lines, want_lines);
    // Every tone word once at its place, except where a forced cut splits the long one.
    size_t j = 0;
    for (const Tone& x : tones) {
        if (x.dur > 20) {
            while (j < got.size() && got[j].text == x.word && got[j].start < x.start + x.dur) ++j;
            continue;
        }
        ASSERT_LT(j, got.size());
        EXPECT_EQ(got[j].text, x.word) << x.start;
        EXPECT_NEAR(got[j].start, x.start, 0.011);
        EXPECT_NEAR(got[j].end, x.start + x.dur, 0.011);
        ++j;
    }
    EXPECT_EQ(j, got.size());
    EXPECT_TRUE(fs::exists(box.home / "x.wav"));
}

// A model that hears files side by side gets the chunks in groups and gives
// the words and progress of the chunk-by-chunk hearing; when a group fails,
// its chunks are heard again one by one.
TEST(Giga, ChunksHeardSideBySideGiveTheWordsHeardOneByOne) {
    std::vector<Tone> tones;
    for (int k = 0; k < 19; ++k) tones.push_back({"пять", 16.0 * k + 1, 14});
    struct Heard {
        std::vector<Word> words;
        std::vector<std::string> lines;
        std::vector<size_t> groups;
        size_t heard;
    };
    auto hear = [&](bool side_by_side, int fail_at) {
        testing::Machine box;
        testing::write_tones(box.home / "a.wav", 308, tones);
        box.log->side_by_side = side_by_side;
        box.log->fail_at = fail_at;
        auto m = _giga_model();
        Lines out;
        Heard h{_giga(m, box.home / "a.wav", box.home.path(), true), out.lines, box.log->groups, box.log->heard.size()};
        return h;
    };
    const Heard alone = hear(false, -1);
    ASSERT_EQ(alone.words.size(), 19u);
    ASSERT_EQ(alone.heard, 19u);
    for (int fail_at : {-1, 3}) {
        SCOPED_TRACE(fail_at);
        const Heard together = hear(true, fail_at);
        EXPECT_EQ(together.groups, (std::vector<size_t>{16, 3}));
        // a failure on the fourth chunk: the four heard, then the group again one by one
        EXPECT_EQ(together.heard, fail_at < 0 ? 19u : 4u + 19u);
        ASSERT_EQ(together.words.size(), alone.words.size());
        for (size_t i = 0; i < alone.words.size(); ++i) {
            EXPECT_EQ(together.words[i].text, alone.words[i].text);
            EXPECT_EQ(together.words[i].start, alone.words[i].start);
            EXPECT_EQ(together.words[i].end, alone.words[i].end);
        }
        EXPECT_EQ(together.lines, alone.lines);
    }
}

TEST(Giga, TimesAreChunkStartPlusWordTimeRounded) {
    testing::Machine box;
    testing::write_tones(box.home / "a.wav", 25, {{"раз", 0, 20.5}});
    auto m = std::make_shared<FixedModel>();
    m->words = {{"слово", 1.234, 1.5}, {"ещё", 0.125, 2.675}};
    std::vector<Word> got = _giga(m, box.home / "a.wav", box.home.path());
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[2].text, "слово");
    EXPECT_EQ(got[2].start, 21.23);
    EXPECT_EQ(got[2].end, 21.5);
    EXPECT_EQ(got[1].start, 0.12);
    EXPECT_EQ(got[1].end, 2.67);
    got = _giga(m, box.home / "a.wav", box.home.path(), false, 100.5);
    EXPECT_EQ(got[2].start, 121.73);
    EXPECT_EQ(got[2].end, 122.0);
}

TEST(Giga, GraphicsCardFailureMovesTheProcessToTheProcessor) {
    testing::Machine box;
    testing::Env e{{"SLV_GIGA_DEV", "gpu"}};
    box.torch.cuda = true;
    std::vector<Tone> tones;
    for (int k = 0; k < 5; ++k) tones.push_back({"пять", 16.0 * k + 1, 14});
    testing::write_tones(box.home / "a.wav", 80, tones);
    Lines out;
    auto m = _giga_model();
    EXPECT_EQ(m->_slv_dev, "cuda");
    box.log->fail_at = 2;
    std::vector<Word> got = _giga(m, box.home / "a.wav", box.home.path(), true);
    EXPECT_EQ(got.size(), 5u);
    EXPECT_EQ(box.log->devices, (std::vector<std::string>{"cuda", "cuda", "cuda", "cpu", "cpu", "cpu"}));
    EXPECT_EQ(out.lines, (std::vector<std::string>{"Основная проверка считается на видеокарте (модель за 0 с)",
                                                   "@0.20", "@0.40", "@0.60",
                                                   "Видеокарта не справилась (RuntimeError), дальше считаю на процессоре",
                                                   "@0.80", "@1.00"}));
    auto cpu = _giga_model();
    EXPECT_EQ(cpu->_slv_dev, "cpu");
    EXPECT_EQ(out.lines.size(), 7u);
    // On the processor a failure is the caller's.
    box.log->fail_at = int(box.log->heard.size());
    EXPECT_THROW(_giga(cpu, box.home / "a.wav", box.home.path()), std::runtime_error);
    // A failure again after the move too.
    box.log->dev_fails = {"cpu", "cuda"};
    auto gpu = std::make_shared<testing::ToneModel>(box.log, "cuda");
    EXPECT_THROW(_giga(gpu, box.home / "a.wav", box.home.path()), std::runtime_error);
}

}  // namespace
}  // namespace slv::recognition
