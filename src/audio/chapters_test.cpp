/*
 * Checks the chapter list, the split times, the file names and the chapter files against small
 * inputs made on the spot. Book tokens are written as word and mark pairs, which run turns into
 * the parallel lists that sections takes. Sound is synthesised into a temporary directory, so the
 * expected cuts and frame counts can be worked out by hand from the sample rate. The written
 * chapters are read back and joined to compare them with their source.
 */
#include "audio/chapters.h"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/testing.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::audio {

// GoogleTest finds this by argument-dependent lookup, so it has to stand in Section's own
// namespace and not in the unnamed one below.
void PrintTo(const Section& s, std::ostream* os) { *os << "(" << s.start << ", " << to_utf8(s.name) << ")"; }

namespace {

struct Tok {
    const char* word;  // as printed; "" for a further token of one piece
    int mark;
};

// n plain tokens "w", the last one closing a paragraph.
std::vector<Tok> para(int n) {
    std::vector<Tok> t(size_t(n), {"w", 0});
    // Needs n of at least 1, as back() on an empty vector is undefined.
    t.back().mark = 2;
    return t;
}

std::vector<Tok> cat(std::initializer_list<std::vector<Tok>> parts) {
    std::vector<Tok> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Sections run(const std::vector<Tok>& toks) {
    std::vector<ustr> R, O;
    std::vector<int> E;
    for (const Tok& t : toks) {
        O.push_back(U(t.word));
        // An empty printed word still has a token text, "x". It would turn up in a chapter name if
        // sections took its words from R while O is given.
        R.push_back(O.back().empty() ? U"x" : O.back());
        E.push_back(t.mark);
    }
    return sections(R, E, O);
}

Section sec(int64_t start, const char* name) { return {start, U(name)}; }

TEST(Sections, FromHeadingMarks) {
    const std::vector<Tok> ch1 = {{"Глава", 0}, {"1", 3}}, ch2 = {{"Глава", 0}, {"2.", 3}};
    struct Case {
        const char* what;
        std::vector<Tok> toks;
        Sections want;
    };
    // Starts follow from token counts: a two-token heading and para(6) put the next heading at 8.
    // In the short title line case the opening part is 2 tokens long, under the limit of 5, so the
    // first chapter takes over start 0. The mark 5 case moves the start on from 6 to 7 without
    // opening a chapter. The last chapter has one token and stays, because there is no next one to
    // take it.
    const Case cases[] = {
        {"empty book", {}, {sec(0, "начало")}},
        {"no headings", cat({para(3), para(4)}), {sec(0, "начало")}},
        {"heading first", cat({ch1, para(6), ch2, para(6)}), {sec(0, "Глава 1"), sec(8, "Глава 2.")}},
        {"text before the first heading", cat({para(5), ch1, para(6)}), {sec(0, "начало"), sec(5, "Глава 1")}},
        {"a short title line goes into the first chapter", cat({para(2), ch1, para(6)}), {sec(0, "Глава 1")}},
        {"a chapter heading and the heading after it",
         cat({{{"Часть", 0}, {"первая", 3}, {"Пролог", 4}}, para(6)}),
         {sec(0, "Часть первая Пролог")}},
        {"a heading of two sentences", cat({{{"Утро.", 0}, {"Снег", 3}}, para(6)}), {sec(0, "Утро. Снег")}},
        {"a mark on an ordinary paragraph's last token", cat({para(6), {{"Конец", 0}, {"дня", 4}}, para(6)}),
         {sec(0, "начало"), sec(6, "Конец дня")}},
        {"a heading ending in 5 starts nothing", cat({para(6), {{"Эпиграф", 5}}, ch1, para(6)}),
         {sec(0, "начало"), sec(7, "Глава 1")}},
        {"2, 2 and 30 tokens", cat({{{"Один", 3}}, para(1), {{"Два", 3}}, para(1), {{"Три", 3}}, para(29)}),
         {sec(0, "Три")}},
        {"2, 3 and 30 tokens", cat({{{"Один", 3}}, para(1), {{"Два", 3}}, para(2), {{"Три", 3}}, para(29)}),
         {sec(0, "Два"), sec(5, "Три")}},
        {"a last chapter of one token", cat({ch1, para(6), {{"Конец", 4}}}), {sec(0, "Глава 1"), sec(8, "Конец")}},
        {"starting inside a heading", cat({{{"вторая", 0}, {"часть", 3}}, para(6)}), {sec(0, "вторая часть")}},
        {"empty words add no space; tokenless pieces stand in front",
         cat({{{"— Глава", 0}, {"", 0}, {"XII", 3}}, para(6)}),
         {sec(0, "— Глава XII")}},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.toks), c.want) << c.what;
}

TEST(Sections, TokensServeAsWordsWithoutO) {
    const std::vector<ustr> R = {U"глава", U"первая", U"а", U"б", U"в", U"г", U"д"};
    // The two heading tokens and five more make 7, enough to stand alone; the name is joined from
    // R.
    EXPECT_EQ(sections(R, {0, 3, 0, 0, 0, 0, 2}, {}), (Sections{sec(0, "глава первая")}));
}

TEST(ChapterAt, NumberAndName) {
    const Sections with_start = {sec(0, "начало"), sec(40, "Один"), sec(900, "Два")};
    const Sections without = {sec(0, "Один"), sec(900, "Два")};
    struct Case {
        const Sections* full;
        int64_t pos;
        ChapterAt want;
    };
    const Sections none, only_start = {sec(0, "начало")};
    // Covers both sides of a start (39 and 40), positions below 0, which fall to the first entry,
    // and lists with no real chapter, which give number 0.
    const Case cases[] = {
        {&with_start, 950, {2, U"Два"}}, {&with_start, 39, {0, U"начало"}}, {&with_start, 40, {1, U"Один"}},
        {&with_start, -3, {0, U"начало"}}, {&without, 950, {2, U"Два"}},      {&without, 900, {2, U"Два"}},
        {&without, -1, {1, U"Один"}},      {&none, 5, {0, U"начало"}},        {&only_start, 7, {0, U"начало"}},
    };
    for (const Case& c : cases) EXPECT_EQ(chapter_at(*c.full, c.pos), c.want) << c.pos;
}

// A clean copy at 8000 Hz (80 samples per 10 ms block): a loud tone with
// quiet stretches [from, to) in seconds. Stereo when `cancel`: the right
// channel is the left one inverted, so only the mean of the two is quiet.
fs::path clean_copy(const fs::path& p, double dur, std::vector<std::pair<double, double>> quiet, bool cancel = false) {
    std::vector<float> w;
    for (int64_t i = 0; i < int64_t(std::llround(dur * 8000)); ++i) {
        bool q = false;
        // The edges are rounded to whole samples so that 1.3 s is sample 10400 exactly, on the
        // border of a 10 ms block.
        for (auto [a, b] : quiet) q = q || (i >= std::llround(a * 8000) && i < std::llround(b * 8000));
        const float v = float(0.2 * std::sin(double(i) * 0.35));
        if (cancel) {
            // In a quiet stretch v and -v average to 0, though each channel alone is as loud as
            // the tone.
            w.push_back(v);
            w.push_back(q ? -v : v);
        } else {
            // Alternating 0.002 has an RMS of 0.002, under the limit of about 0.00316, while the
            // tone's is about 0.14.
            w.push_back(q ? (i % 2 ? 0.002f : -0.002f) : v);
        }
    }
    testing::write_sound(p, 8000, cancel ? 2 : 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, w);
    return p;
}

TEST(SplitPoints, LongestQuietBetweenTheChapters) {
    test::TempDir dir;
    const Sections two = {sec(0, "Один"), sec(3, "Два")};
    // Heard words 0..5 read book tokens 0..5; the gap runs from 1.2 s to 2.5 s.
    const align::Matches M = {0, 1, 2, 3, 4, 5};
    // Token 3 opens the second chapter, so the gap runs from the end of word 2 (1.2) to the start
    // of word 3 (2.5), 130 blocks in all.
    const align::Times T = {{0.0, 0.5}, {0.5, 1.0}, {1.0, 1.2}, {2.5, 3.0}, {3.0, 3.5}, {3.5, 3.9}};
    const TimeMap whole = {{0.0, 4.0, 0.0}};
    struct Case {
        const char* what;
        std::vector<std::pair<double, double>> quiet;
        double want;
    };
    // A run's cut is its end less half its length, at most 0.4 s. For 1.6 to 1.75 that is 1.75 -
    // 0.075 = 1.675, and for 1.21 to 1.41 it is 1.41 - 0.1 = 1.31. Nine blocks are too few, which
    // leaves (1.2 + 2.5) / 2 = 1.85.
    const Case cases[] = {
        {"30 blocks: the middle of the run", {{1.3, 1.6}}, 1.45},
        {"10 blocks", {{1.3, 1.4}}, 1.35},
        {"9 blocks: the middle of the gap", {{1.3, 1.39}}, 1.85},
        {"100 blocks: 0.4 s before the run's end", {{1.3, 2.3}}, 1.9},
        {"two equal runs: the later", {{1.25, 1.4}, {1.6, 1.75}}, 1.675},
        {"a longer earlier run wins", {{1.21, 1.41}, {1.6, 1.75}}, 1.31},
    };
    for (const Case& c : cases) {
        const fs::path p = clean_copy(dir / "c.wav", 4.0, c.quiet);
        const auto pts = split_points(two, M, T, p, whole);
        ASSERT_EQ(pts.size(), 1u) << c.what;
        EXPECT_NEAR(pts[0].time, c.want, 1e-9) << c.what;
        EXPECT_EQ(pts[0].name, U"Два");
    }
    // The channels of a stereo copy are averaged: a tone and its inverse are quiet.
    const auto st = split_points(two, M, T, clean_copy(dir / "s.wav", 4.0, {{1.3, 1.6}}, true), whole);
    ASSERT_EQ(st.size(), 1u);
    EXPECT_NEAR(st[0].time, 1.45, 1e-9);
    // A single chapter gives nothing.
    EXPECT_TRUE(split_points({sec(0, "Один")}, M, T, dir / "c.wav", whole).empty());
}

TEST(SplitPoints, WhichWordsBoundTheGap) {
    test::TempDir dir;
    const fs::path p = clean_copy(dir / "c.wav", 6.0, {});  // no quiet anywhere: always the middle
    const TimeMap whole = {{0.0, 6.0, 0.0}};
    const Sections three = {sec(0, "Один"), sec(3, "Два"), sec(6, "Три")};
    using O = std::optional<int>;
    struct Case {
        const char* what;
        align::Matches M;
        align::Times T;
        TimeMap tmap;
        std::vector<SplitPoint> want;
    };
    const align::Times T6 = {{0.0, 0.5}, {0.6, 1.0}, {1.2, 2.0}, {2.4, 3.0}, {3.2, 4.0}, {4.6, 5.0}};
    // With no quiet, each cut is the mean of the two bounding times. In the first case these are
    // 2.0 and 2.4, then 4.0 and 4.6. When the previous chapter is read again, word 2 ends at 2.0
    // after word 1 began the new one at 0.6, giving 1.3. Under the two-piece map 2.4 becomes 2.2,
    // so the cut is 2.1. Under the map that stops at 1.5 both times become the copy's length, 6.0.
    // A chapter without a heard word on both sides is left out.
    const Case cases[] = {
        {"both chapters", {0, 1, 2, 3, 4, 6}, T6, whole, {{2.2, U"Два"}, {4.3, U"Три"}}},
        {"nothing of the first chapter heard", {O(), O(), 3, 4, 6, 7}, T6, whole, {{3.1, U"Три"}}},
        {"a chapter not heard shares its cut with the next", {0, 1, 2, 6, 7, 8}, T6, whole, {{2.2, U"Два"}}},
        {"j is the earliest token at or after the start", {0, O(), 4, 3, 6, 7}, T6, whole,
         {{0.85, U"Два"}, {3.1, U"Три"}}},
        {"the previous chapter read again after the new one", {0, 3, 1, 4, 6, 7}, T6, whole,
         {{1.3, U"Два"}, {3.1, U"Три"}}},
        {"a start inside a cut maps to the next piece", {0, 1, 2, 3, O(), O()}, T6,
         {{0.0, 2.2, 0.0}, {2.6, 6.0, 2.2}}, {{2.1, U"Два"}}},
        {"an end after every kept piece maps to the end", {0, 1, 2, 3, O(), O()}, T6, {{0.0, 1.5, 0.0}},
         {{6.0, U"Два"}}},
    };
    for (const Case& c : cases) {
        const auto got = split_points(three, c.M, c.T, p, c.tmap);
        // ASSERT, since the loop below indexes both lists by the size of one.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i].time, c.want[i].time, 1e-9) << c.what;
            EXPECT_EQ(got[i].name, c.want[i].name) << c.what;
        }
    }
}

}  // namespace
}  // namespace slv::audio

namespace slv::audio {
namespace {

TEST(SectionFile, TitlesCleanedForTheName) {
    // The chapter word goes only from the front of a title and only when something follows it. In
    // "Глава 1.Начало" there is no space, so "1.Начало" counts as the number, nothing is left and
    // the whole title stays, with a space put after the period. "* * *" has no character to keep,
    // which leaves an empty title after the number.
    const std::pair<const char*, const char*> cases[] = {
        {"Глава 1. Начало", "Книга — 03 Начало.wav"},
        {"ГЛАВА ПЕРВАЯ — Утро", "Книга — 03 Утро.wav"},
        {"глава 3: Ночь", "Книга — 03 Ночь.wav"},
        {"Глава 5", "Книга — 03 Глава 5.wav"},
        {"Глава 1.Начало", "Книга — 03 Глава 1. Начало.wav"},
        {"начало", "Книга — 03 Начало.wav"},
        {"Что дальше?!", "Книга — 03 Что дальше.wav"},
        {"Ура!!! Победа", "Книга — 03 Ура. Победа.wav"},
        {"Она сказала... и ушла", "Книга — 03 Она сказала. и ушла.wav"},
        {"«Кто там?» — спросил он", "Книга — 03 Кто там. спросил он.wav"},
        {"Том 1, глава 2", "Книга — 03 Том 1, глава 2.wav"},
        {"A/B: тест; (скобки)", "Книга — 03 A B тест скобки.wav"},
        {"О чём , молчит лес", "Книга — 03 О чём, молчит лес.wav"},
        {"ёлка", "Книга — 03 Ёлка.wav"},
        {"* * *", "Книга — 03 .wav"},
    };
    for (auto [title, want] : cases) EXPECT_EQ(section_file(u8"Книга.wav", 3, U(title)).string(), want);
}

TEST(SectionFile, LengthNumbersAndNoTitles) {
    // The first 60 characters are 59 letters and the comma. The comma is stripped and the first
    // letter raised, which leaves "Ы" and the 58 letters built below.
    const ustr long_title = ustr(59, U'ы') + U", и дальше";
    std::string rest;
    for (int i = 0; i < 58; ++i) rest += "ы";
    // Cut at 60 characters, the comma left at the cut stripped.
    EXPECT_EQ(section_file(u8"/книги/Книга.wav", 12, long_title).string(), "/книги/Книга — 12 Ы" + rest + ".wav");
    // Whitespace of any kind, the no-break space too, counts as a space.
    EXPECT_EQ(section_file(u8"Книга.wav", 3, U"Глава\u00a02.\u00a0Лес").string(), "Книга — 03 Лес.wav");
    // Numbers are padded to two digits and longer ones stay whole; the title passed in must not
    // show.
    for (auto [num, want] : {std::pair<int64_t, const char*>{3, "Книга — 03.wav"}, {12, "Книга — 12.wav"},
                             {105, "Книга — 105.wav"}, {0, "Книга — 00.wav"}})
        EXPECT_EQ(section_file(u8"Книга.wav", num, U"Глава 1. Начало", false).string(), want);
}

// A mono clean copy whose every frame holds its own index, as a 32-bit float.
std::vector<float> indexed(int64_t frames, int ch = 1) {
    // A float holds index and half exactly for indexes below 2^23, so a lost, doubled or shifted
    // frame, or swapped channels, shows in a plain comparison.
    std::vector<float> w;
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c) w.push_back(float(i) + 0.5f * float(c));
    return w;
}

TEST(WriteSections, FrameExactChapters) {
    test::TempDir dir;
    const fs::path clean = dir.path() / u8"Книга.wav";
    // 573300 frames at 44100 Hz are exactly 13 s, the end time expected of the last chapter.
    const std::vector<float> src = indexed(573300, 2);
    testing::write_sound(clean, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT, src);
    // An older file under a chapter's name has to be replaced.
    test::write_text(dir.path() / u8"Книга — 04 Лес.wav", "old");

    const auto files = write_sections(clean, {{12.3456, U"Глава 2. Лес"}}, U"Глава 1. Поле",
                                      SF_FORMAT_FLOAT, 3);
    const std::vector<SectionFile> want = {{dir.path() / u8"Книга — 03 Поле.wav", 0.0, 12.3456},
                                           {dir.path() / u8"Книга — 04 Лес.wav", 12.3456, 13.0}};
    EXPECT_EQ(files, want);
    const testing::Read a = testing::read_sound(want[0].path), b = testing::read_sound(want[1].path);
    // 12.3456 * 44100 = 544440.96, truncated to 544440. The second chapter starts at that same
    // frame.
    EXPECT_EQ(a.info.frames, 544440);
    EXPECT_EQ(b.info.frames, 573300 - 544440);
    EXPECT_EQ(a.info.channels, 2);
    EXPECT_EQ(a.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> joined = a.frames;
    joined.insert(joined.end(), b.frames.begin(), b.frames.end());
    EXPECT_EQ(joined, src);
    EXPECT_TRUE(fs::exists(clean));
}

TEST(WriteSections, JoinedEqualTheCleanCopyToTheLastStep) {
    // PCM chapters hold the clean copy's samples unchanged, full scale included.
    for (int sub : {SF_FORMAT_PCM_16, SF_FORMAT_PCM_24}) {
        SCOPED_TRACE(sub);
        test::TempDir dir;
        const fs::path clean = dir.path() / u8"Книга.wav";
        // The size of one sample step: 2^-15 for 16 bits and 2^-23 for 24 bits.
        const double step = std::ldexp(1.0, sub == SF_FORMAT_PCM_16 ? -15 : -23);
        std::vector<float> src = testing::noise(3 * 8000 * 2, 0.999f, 3);
        // Pairs of opposite sign go down from full scale one step at a time, where a change of
        // scale or rounding on the way through float would move a sample.
        for (size_t k = 0; k < 1000; ++k) src[k] = float((k % 2 ? -1.0 : 1.0) * (1.0 - double(k / 2) * step));
        src[1000] = -1.0f;
        testing::write_sound(clean, 8000, 2, SF_FORMAT_WAV | sub, src);
        // The reference is the copy as stored, not src: +1.0 lies beyond the largest PCM value,
        // and the noise was rounded when written.
        const std::vector<float> whole = testing::read_sound(clean).frames;

        // 0.0625 s is frame 500, or sample 1000 in stereo. The first chapter holds just the
        // stepped samples, and the second opens with the -1.0 set above.
        const auto files = write_sections(clean, {{0.0625, U"Лес"}, {1.5, U"Поле"}}, U"Начало", sub);
        ASSERT_EQ(files.size(), 3u);
        std::vector<float> joined;
        for (const SectionFile& f : files) {
            const testing::Read r = testing::read_sound(f.path);
            EXPECT_EQ(r.info.format, SF_FORMAT_WAV | sub);
            joined.insert(joined.end(), r.frames.begin(), r.frames.end());
        }
        ASSERT_EQ(joined.size(), whole.size());
        // Differences are counted so that a failure prints one number and not a line per sample.
        size_t moved = 0;
        for (size_t i = 0; i < whole.size(); ++i) moved += joined[i] != whole[i];
        EXPECT_EQ(moved, 0u);
    }
}

TEST(WriteSections, EmptyAndOutsideSplits) {
    test::TempDir dir;
    const fs::path clean = dir.path() / u8"К.wav";
    testing::write_sound(clean, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, indexed(8000));
    struct Case {
        const char* what;
        std::vector<SplitPoint> pts;
        std::vector<std::pair<double, double>> times;
        std::vector<int64_t> frames;
    };
    // The copy lasts 1 s. Frames are held to its 8000, so a split at 2.0 s gives empty files,
    // while the reported times keep the 2.0 and the last pair runs backwards, from 2.0 to 1.0.
    // Empty chapters are still written and take up a number.
    const Case cases[] = {
        {"no split points", {}, {{0.0, 1.0}}, {8000}},
        {"a split at 0", {{0.0, U"Б"}}, {{0.0, 0.0}, {0.0, 1.0}}, {0, 8000}},
        {"splits at and after the end", {{0.5, U"Б"}, {1.0, U"В"}, {2.0, U"Г"}},
         {{0.0, 0.5}, {0.5, 1.0}, {1.0, 2.0}, {2.0, 1.0}}, {4000, 4000, 0, 0}},
    };
    for (const Case& c : cases) {
        const auto files = write_sections(clean, c.pts, U"А", SF_FORMAT_PCM_24, 1, false);
        ASSERT_EQ(files.size(), c.times.size()) << c.what;
        for (size_t k = 0; k < files.size(); ++k) {
            EXPECT_EQ(files[k].path, dir.path() / os::u8path("К — 0" + std::to_string(k + 1) + ".wav")) << c.what;
            EXPECT_EQ(std::pair(files[k].start, files[k].end), c.times[k]) << c.what;
            const SF_INFO w = testing::read_sound(files[k].path).info;
            EXPECT_EQ(w.frames, c.frames[k]) << c.what;
            EXPECT_EQ(w.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24) << c.what;
        }
    }
}

TEST(WriteSections, RF64PastTheWavLimit) {
    // 487,500,000 stereo frames are 975,000,000 samples and still fit WAV; one frame more does
    // not. The mono case passes the same count of samples by one. The sample format written plays
    // no part, as container is not told it.
    EXPECT_EQ(container(487500000, 48000, 2), SF_FORMAT_WAV);
    EXPECT_EQ(container(487500001, 48000, 2), SF_FORMAT_RF64);
    EXPECT_EQ(container(975000001, 48000, 1), SF_FORMAT_RF64);
}

TEST(WriteSections, ACopyThatStopsShortFails) {
    test::TempDir dir;
    const fs::path clean = dir.path() / u8"К.flac";
    testing::write_sound(clean, 8000, 1, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, testing::noise(80000, 0.5f));
    fs::resize_file(clean, fs::file_size(clean) / 2);  // the header still promises every frame
    try {
        // The frame count comes from the header, 80000, so the copy loop still wants frames when
        // the reads run dry. With no split points the first and only chapter has to fail.
        write_sections(clean, {}, U"А", SF_FORMAT_PCM_16);
        ADD_FAILURE() << "a short chapter passed for a whole one";
    } catch (const Error& e) {
        // The message is checked too, since an Error from opening the file would otherwise pass
        // for the expected one.
        EXPECT_NE(std::string(e.what()).find("остался неполным"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace slv::audio
