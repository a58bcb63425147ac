#include "clean/plan.h"

#include <gtest/gtest.h>

#include "clean/testing.h"

namespace slv::audio {
void PrintTo(const Cut& c, std::ostream* os) {
    *os << "(" << c.start << ", " << c.end << ", " << c.keep << ", " << c.note << ", " << c.kind << ")";
}
}  // namespace slv::audio

namespace slv::clean {
void PrintTo(const Held& h, std::ostream* os) { *os << "(" << h.time << ", " << h.book << ", " << h.heard << ")"; }
void PrintTo(const Risky& r, std::ostream* os) { *os << "(" << r.time << ", " << r.note << ")"; }

namespace {

using audio::Cut;
using audio::Ops;
using testing::Env;
using testing::Reading;

Plan plan_of(const Env& e, const Reading& r, const Settings& cfg = testing::settings(), double breath_max = 0.3) {
    const audio::Audio a = e.audio(breath_max);
    return plan(a, r.R, r.En, r.H, r.T, r.M, cfg, r.W);
}

// The cuts between words, without the two at the ends.
Ops gap_ops(const Plan& p) {
    Ops out;
    for (const Cut& c : p.ops)
        if (c.kind != "хвост") out.push_back(c);
    return out;
}

// Two words, "мама" on frames 100..140 and "мыла" from frame q on, with the
// pause between them drawn by the caller.
Reading two_words(int q, int mark = 0) {
    Reading r;
    r.book("мама", mark).book("мыла");
    r.heard("мама", 1.0, 1.4, 0).heard("мыла", q * 0.01, q * 0.01 + 0.4, 1);
    return r;
}

Env two_islands(int q, int frames = 400) { return std::move(Env(frames).put(100, 140, -20).put(q, q + 40, -20)); }

TEST(Plan, NaturalPauseKeptOrBroughtIntoItsLimits) {
    {
        const Plan p = plan_of(two_islands(230), two_words(230, 1));
        EXPECT_EQ(gap_ops(p), Ops{});
        ASSERT_EQ(p.stats.size(), 1u);
        EXPECT_EQ(p.stats[0].mark, 1);
        EXPECT_DOUBLE_EQ(p.stats[0].pause, 0.9);
    }
    {
        const Plan p = plan_of(two_islands(340, 500), two_words(340, 1));
        EXPECT_EQ(gap_ops(p), (Ops{{1.4, 3.37, 1.17, "2.00 → 1.20 с", "пауза"}}));
        ASSERT_EQ(p.stats.size(), 1u);
        EXPECT_DOUBLE_EQ(p.stats[0].pause, 1.2);
    }
}

TEST(Plan, EndsOfTheRecording) {
    // One word: no gap, but the lead-in and the tail.
    const struct {
        int start, end;  // the word's island
        Ops expect;
    } cases[] = {
        {53, 100, {{1.05, 3.0, 1.0, "после последнего слова", "хвост"}}},
        {54, 100, {{0.0, 0.51, 0.5, "до первого слова", "хвост"}, {1.05, 3.0, 1.0, "после последнего слова", "хвост"}}},
        {54, 300, {{0.0, 0.51, 0.5, "до первого слова", "хвост"}}},
    };
    for (const auto& c : cases) {
        Reading r;
        r.book("мама").heard("мама", c.start * 0.01, c.end * 0.01, 0);
        const Plan p = plan_of(Env(300).put(c.start, c.end, -20), r);
        EXPECT_EQ(p.ops, c.expect) << c.start << ".." << c.end;
        EXPECT_TRUE(p.stats.empty() && p.held.empty() && p.risky.empty());
    }
    // The breath before the first word stays with it.
    Reading r;
    r.book("мама").heard("мама", 1.0, 1.4, 0);
    EXPECT_EQ(plan_of(Env(300).put(80, 100, -60).put(100, 140, -20), r).ops.front(),
              (Cut{0.0, 0.8, 0.5, "до первого слова", "хвост"}));
}

TEST(Plan, NothingToPlanWithoutMatchesOrIslands) {
    Reading none;
    none.book("мама").heard("мама", 1.0, 1.4, std::nullopt).heard("папа", 2.0, 2.4, std::nullopt);
    const Plan a = plan_of(two_islands(200), none);
    EXPECT_TRUE(a.ops.empty() && a.held.empty() && a.risky.empty() && a.stats.empty());
    const Plan b = plan_of(Env(400, -70), two_words(230));
    EXPECT_TRUE(b.ops.empty() && b.held.empty() && b.risky.empty() && b.stats.empty());
}

TEST(Plan, EveryPauseSettingIsRequired) {
    for (const char* key : {"inside_max", "sentence_cut", "chapter"}) {
        try {
            plan_of(two_islands(230), two_words(230), testing::settings({{key, ""}}));
            ADD_FAILURE() << key;
        } catch (const SettingError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
}

TEST(Plan, GapsThatNeedNoPlanning) {
    const struct {
        const char* name;
        std::vector<std::tuple<double, double, std::optional<int>>> heard;
        bool planned;
    } cases[] = {
        {"one recognised word read as two tokens", {{1.0, 1.4, 0}, {1.0, 1.4, 1}}, false},
        {"two adjacent tokens of one book word", {{1.0, 1.4, 0}, {2.3, 2.7, 0}}, false},
        {"one book word read twice apart", {{1.0, 1.4, 0}, {1.8, 1.9, std::nullopt}, {2.3, 2.7, 0}}, true},
        {"both words on one island", {{1.0, 1.2, 0}, {1.25, 1.4, 1}}, false},
        {"a pause between", {{1.0, 1.4, 0}, {2.3, 2.7, 1}}, true},
    };
    for (const auto& c : cases) {
        Reading r;
        r.book("мама").book("мыла");
        for (auto [s, e, m] : c.heard) r.heard(m ? (*m ? "мыла" : "мама") : "ну", s, e, m);
        const Plan p = plan_of(Env(400).put(100, 140, -20).put(180, 190, -20).put(230, 270, -20), r);
        EXPECT_EQ(!gap_ops(p).empty() || !p.stats.empty() || !p.held.empty(), c.planned) << c.name;
    }
}

TEST(Plan, RetakesHeldAtOnce) {
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> islands;
        std::vector<std::tuple<const char*, double, double>> ins;
        double q;  // start of the word after
        bool held;
    } cases[] = {
        {"two words joined on both sides", {{100, 400}}, {{"мы", 1.5, 1.9}, {"ла", 2.0, 2.4}}, 2.6, true},
        {"three words joined, 0.59 s", {{100, 400}}, {{"а", 1.5, 1.7}, {"бэ", 1.7, 1.9}, {"мама", 1.9, 2.09}}, 2.6, true},
        {"three words joined, 0.7 s", {{100, 400}}, {{"а", 1.5, 1.7}, {"бэ", 1.7, 1.9}, {"мама", 1.9, 2.2}}, 2.6, false},
        {"one word joined before, 0.5 s to the next", {{100, 170}, {190, 240}}, {{"ма", 1.45, 1.6}}, 1.9, true},
        {"one word joined before, 0.7 s to the next", {{100, 170}, {210, 260}}, {{"ма", 1.45, 1.6}}, 2.1, false},
    };
    for (const auto& c : cases) {
        Env e(500);
        for (auto [f, t] : c.islands) e.put(f, t, -20);
        Reading r;
        r.book("мама").book("мыла").heard("мама", 1.0, 1.4, 0);
        std::string words;
        for (auto [w, s, t] : c.ins) {
            r.heard(w, s, t, std::nullopt);
            words += (words.empty() ? "" : " ") + std::string(w);
        }
        r.heard("мыла", c.q, c.q + 0.4, 1);
        const Plan p = plan_of(e, r);
        if (c.held) {
            EXPECT_EQ(p.held, (std::vector<Held>{{std::get<1>(c.ins.front()), "", words}})) << c.name;
            EXPECT_EQ(gap_ops(p), Ops{}) << c.name;
        } else {
            EXPECT_EQ(p.held, std::vector<Held>{}) << c.name;
            ASSERT_EQ(gap_ops(p).size(), 1u) << c.name;
            EXPECT_EQ(gap_ops(p)[0].kind, "дубль") << c.name;
            EXPECT_EQ(gap_ops(p)[0].note, words) << c.name;
        }
    }
}

TEST(Plan, RetakeJoinedOnBothSidesIsCutAtTheValleys) {
    // "мама мама мыла" in one breath: the repeated word is cut, and both
    // splices fall into voice.
    Reading r;
    r.book("мама").book("мыла");
    r.heard("мама", 1.0, 1.4, 0).heard("мама", 1.5, 2.2, std::nullopt).heard("мыла", 2.3, 2.8, 1);
    const Plan p = plan_of(Env(400).put(100, 300, -20), r);
    EXPECT_EQ(gap_ops(p), (Ops{{1.43, 2.15, 0.3, "мама", "дубль"}}));
    EXPECT_EQ(p.risky, (std::vector<Risky>{{1.43, "дубль без паузы: «мама | мама»"},
                                            {2.15, "дубль без паузы: «мама | мыла»"}}));
}

TEST(Plan, NextVoiceBeforeThePreviousEnds) {
    // The main check starts "мыла" before the three-word retake is over: the
    // splice after the retake would fall before the one ahead of it.
    Reading r;
    r.book("мама").book("мыла").heard("мама", 1.0, 1.4, 0);
    r.heard("мама", 1.45, 1.6, std::nullopt).heard("мама", 1.6, 1.8, std::nullopt).heard("мама", 1.8, 2.1, std::nullopt);
    r.heard("мыла", 1.45, 2.5, 1);
    const Plan p = plan_of(Env(400).put(100, 300, -20), r);
    EXPECT_EQ(p.held, (std::vector<Held>{{1.45, "", "мама мама мама"}}));
    EXPECT_EQ(p.risky.size(), 2u) << "held only once both edges were found";
    EXPECT_EQ(gap_ops(p), Ops{});
    EXPECT_TRUE(p.stats.empty());
}

TEST(Plan, WordRunningIntoItsRetake) {
    // "урок" on frames 100..140, a closure, the release burst on 143..146, a
    // quiet, then the retake "уро" (heard from the retake frame) without a
    // pause; the next word after a real pause.
    const struct {
        const char* book;  // the book word of the first token
        float quiet;       // level of the closure and of the quiet after the burst
        int retake;        // first frame of the retake
        double start;      // start of the retake cut
        bool risky;
    } cases[] = {
        {"урок", -70, 152, 1.46, false},
        {"урок", -70, 149, 1.41, false},  // no room for the quiet after the burst
        {"урока", -70, 152, 1.41, false},
        {"урока", -40, 152, 1.41, false},
        {"урока", -30, 152, 1.41, true},
    };
    for (const auto& c : cases) {
        Env e(400);
        e.put(100, 140, -20).put(140, 143, c.quiet).put(143, 146, -30).put(146, c.retake, c.quiet);
        e.put(c.retake, 185, -20).put(250, 300, -20);
        Reading r;
        r.book(c.book).book("был");
        r.heard("урок", 1.0, 1.38, 0).heard("уро", c.retake * 0.01, 1.85, std::nullopt).heard("был", 2.5, 3.0, 1);
        const Plan p = plan_of(e, r);
        EXPECT_EQ(gap_ops(p), (Ops{{c.start, 2.47, 0.27, "уро", "дубль"}})) << c.book << " " << c.quiet;
        EXPECT_EQ(p.risky, (c.risky ? std::vector<Risky>{{1.41, "дубль без паузы: «урок | уро»"}} : std::vector<Risky>{}))
            << c.book << " " << c.quiet;
    }
}

TEST(Plan, TailStopsAtTheRetakeUnlessTheMainCheckRunsOn) {
    // A faint sound after "мама" leads into the inserted "ну".
    for (auto [said_end, start, keep] : {std::tuple{1.66, 1.57, 0.1}, {1.68, 1.71, 0.02}}) {
        Env e(400);
        e.put(100, 140, -20).put(140, 160, -55).put(160, 200, -20).put(260, 300, -20);
        Reading r;
        r.book("мама").book("мыла");
        r.heard("мама", 1.0, 1.4, 0).heard("ну", 1.62, 2.0, std::nullopt).heard("мыла", 2.6, 3.0, 1);
        r.said("Мама,", 1.0, said_end);
        EXPECT_EQ(gap_ops(plan_of(e, r)), (Ops{{start, 2.57, keep, "ну", "дубль"}})) << said_end;
    }
}

TEST(Plan, TrailingSoundTheMainCheckGivesTheWord) {
    // The main check lets "мама" run to 1.755 s; what sounds after its tail.
    const struct {
        const char* name;
        std::vector<std::tuple<int, int, float>> sound;
        double start;  // of the cut
    } cases[] = {
        {"from the third frame, fading after the window", {{142, 180, -58}, {180, 181, -65}}, 1.78},
        {"from the fourth frame, running on", {{143, 180, -58}, {180, 181, -65}}, 1.4},
        {"all sounding, on into what follows", {{140, 200, -58}}, 1.78},
        {"all sounding with a hole", {{140, 173, -58}, {175, 200, -58}}, 1.73},
    };
    for (const auto& c : cases) {
        Env e(400);
        e.put(100, 140, -20).put(260, 300, -20);
        for (auto [f, t, l] : c.sound) e.put(f, t, l);
        Reading r = two_words(260);
        r.said("мама", 1.0, 1.755);
        const Ops ops = gap_ops(plan_of(e, r));
        ASSERT_EQ(ops.size(), 1u) << c.name;
        EXPECT_EQ(ops[0].start, c.start) << c.name;
    }
}

TEST(Plan, QuietOnsetTheMainCheckGivesTheNextWord) {
    // A faint onset before "мыла" (island from frame 250); the breath search
    // reaches back only 0.05 s.
    const struct {
        const char* name;
        int onset;                  // first frame at -55
        std::optional<double> said; // the main check's start of "мыла"
        bool inserted;
        Cut expect;
    } cases[] = {
        {"kept with the word", 230, 2.36, false, {1.4, 2.27, 0.27, "1.10 → 0.50 с", "пауза"}},
        {"no main-check word", 230, {}, false, {1.4, 2.45, 0.25, "0.15 с, пик -55 дБ", "звук"}},
        {"starting at the window's start", 225, 2.36, false, {1.4, 2.45, 0.25, "0.20 с, пик -55 дБ", "звук"}},
        {"more than 0.1 s before the main check's start", 230, 2.41, false,
         {1.4, 2.45, 0.25, "0.15 с, пик -55 дБ", "звук"}},
        {"with inserted words", 230, 2.36, true, {1.4, 2.45, 0.25, "ну", "дубль"}},
    };
    for (const auto& c : cases) {
        Env e(400);
        e.put(100, 140, -20).put(c.onset, 250, -55).put(250, 290, -20);
        Reading r;
        r.book("мама").book("мыла").heard("мама", 1.0, 1.4, 0);
        if (c.inserted) {
            e.put(180, 190, -20);
            r.heard("ну", 1.8, 1.9, std::nullopt);
        }
        r.heard("мыла", 2.5, 2.9, 1);
        if (c.said) r.said("мыла", *c.said, 2.9);
        const Plan p = plan_of(e, r, testing::settings(), 0.05);
        EXPECT_EQ(gap_ops(p), Ops{c.expect}) << c.name;
    }
}

TEST(Plan, SoundsAndTheirPauses) {
    // "мама" on 100..140 and "мыла" on 300..340 with something between.
    const struct {
        const char* name;
        std::vector<std::tuple<int, int, float>> between;
        int mark;
        std::initializer_list<std::pair<std::string, std::string>> over;
        double breath_max;
        Cut expect;
    } cases[] = {
        {"three sounding frames", {{200, 203, -55}}, 0, {}, 0.3, {1.4, 2.97, 0.27, "0.03 с, пик -55 дБ", "звук"}},
        {"two sounding frames", {{200, 202, -55}}, 0, {}, 0.3, {1.4, 2.97, 0.47, "1.60 → 0.50 с", "пауза"}},
        {"least pause inside a sentence", {{200, 205, -55}, {271, 300, -60}}, 0, {}, 0.3,
         {1.4, 2.71, 0.02, "0.05 с, пик -55 дБ", "звук"}},
        {"dirty, the kept breath longer than the target", {{200, 205, -55}, {220, 300, -60}}, 1, {}, 1.0,
         {1.4, 2.3, 0.2, "0.05 с, пик -55 дБ", "звук"}},
    };
    for (const auto& c : cases) {
        Env e(500);
        e.put(100, 140, -20).put(300, 340, -20);
        for (auto [f, t, l] : c.between) e.put(f, t, l);
        const Plan p = plan_of(e, two_words(300, c.mark), testing::settings(c.over), c.breath_max);
        EXPECT_EQ(gap_ops(p), Ops{c.expect}) << c.name;
    }
}

TEST(Plan, LoudClickBeforeTheWordIsCutWithTheRest) {
    // A click 0.22 s before "мыла", which the main check lets begin there: the
    // onset would keep it, but it is too loud for a breath.
    Env e(400);
    e.put(100, 140, -20).put(228, 231, -20).put(250, 290, -20);
    Reading r = two_words(250);
    r.said("мыла", 2.3, 2.9);
    EXPECT_EQ(gap_ops(plan_of(e, r)), (Ops{{1.4, 2.5, 0.3, "0.05 с, пик -20 дБ", "звук"}}));
    // Where the cut reaches the voice at a sentence end, a tail longer than
    // the target needs no pause added; inside a sentence at least 0.02 s.
    e.put(140, 160, -55);
    EXPECT_EQ(gap_ops(plan_of(e, r, testing::settings({{"inside_cut", "0.1"}}))),
              (Ops{{1.6, 2.5, 0.02, "0.05 с, пик -20 дБ", "звук"}}));
    Reading end = two_words(250, 1);
    end.said("мыла", 2.3, 2.9);
    EXPECT_EQ(gap_ops(plan_of(e, end, testing::settings({{"sentence_cut", "0.1"}}))),
              (Ops{{1.6, 2.5, 0.0, "0.05 с, пик -20 дБ", "звук"}}));
}

TEST(Plan, UnreadBookWords) {
    const struct {
        const char* name;
        int inserted;  // heard words between, each on its own island
        float sound;   // level of a sound between, when no words
        std::optional<Held> held;
        Cut cut;
    } cases[] = {
        {"three heard words for two book words", 3, 0, Held{140 * 0.01, "мыла раму", "а бэ вэ"}, {}},
        {"four heard words", 4, 0, {}, {1.4, 2.97, 0.27, "а бэ вэ гэ", "дубль"}},
        {"an unclear sound", 0, -44, Held{140 * 0.01, "мыла раму", "неразборчивый звук"}, {}},
        {"a faint sound", 0, -46, {}, {1.4, 2.97, 0.27, "0.11 с, пик -46 дБ", "звук"}},
    };
    for (const auto& c : cases) {
        Env e(500);
        e.put(100, 140, -20).put(300, 340, -20);
        Reading r;
        r.book("мама").book("мыла").book("раму").book("вчера").heard("мама", 1.0, 1.4, 0);
        const char* words[] = {"а", "бэ", "вэ", "гэ"};
        for (int i = 0; i < c.inserted; ++i) {
            e.put(160 + 30 * i, 170 + 30 * i, -20);
            r.heard(words[i], 1.6 + 0.3 * i, 1.7 + 0.3 * i, std::nullopt);
        }
        if (c.sound) e.put(200, 211, c.sound);
        r.heard("вчера", 3.0, 3.4, 3);
        const Plan p = plan_of(e, r);
        if (c.held) {
            EXPECT_EQ(p.held, std::vector<Held>{*c.held}) << c.name;
            EXPECT_EQ(gap_ops(p), Ops{}) << c.name;
            EXPECT_EQ(p.stats, std::vector<Stat>{}) << c.name;
        } else {
            EXPECT_EQ(gap_ops(p), Ops{c.cut}) << c.name;
        }
    }
}

// Heard words in place of unread book words that are read again right
// after the gap: a take broken off after a skipped passage, cut as a take.
TEST(Plan, HeardWordsReadAgainAfterTheGapAreATake) {
    const struct {
        const char* name;
        const char* again;  // the heard word after "вчера" once the gap is over
        bool cut;
    } cases[] = {
        {"read again word for word", "утром", true},
        {"read again with another word", "вечером", false},
    };
    for (const auto& c : cases) {
        Env e(600);
        e.put(100, 140, -20).put(170, 200, -20).put(210, 240, -20).put(300, 330, -20).put(340, 370, -20);
        Reading r;
        r.book("мама").book("мыла").book("раму").book("вчера").book(c.again);
        r.heard("мама", 1.0, 1.4, 0).heard("вчера", 1.7, 2.0, std::nullopt).heard("утром", 2.1, 2.4, std::nullopt);
        r.heard("вчера", 3.0, 3.3, 3).heard(c.again, 3.4, 3.7, 4);
        const Plan p = plan_of(e, r);
        const Ops ops = gap_ops(p);
        if (c.cut) {
            EXPECT_EQ(p.held, std::vector<Held>{}) << c.name;
            ASSERT_EQ(ops.size(), 1u) << c.name;
            EXPECT_EQ(ops[0].kind, "дубль");
            EXPECT_EQ(ops[0].note, "вчера утром");
            EXPECT_LE(ops[0].start, 1.7);
            EXPECT_GE(ops[0].end, 2.4);
            EXPECT_LT(ops[0].end, 3.0);
        } else {
            EXPECT_EQ(p.held, (std::vector<Held>{{140 * 0.01, "мыла раму", "вчера утром"}})) << c.name;
            EXPECT_EQ(ops, Ops{}) << c.name;
        }
    }
}

TEST(Plan, ShortPauseLengthenedAtItsQuietestPoint) {
    // A 0.35 s pause at a sentence end, faint throughout (-60 dB): the pause
    // is lengthened to 0.4 s at the valley when that is more than 6 dB quieter.
    for (auto [dip, at] : {std::pair{-70.0f, 1.6}, {-64.0f, 1.7}}) {
        Env e(400);
        e.put(100, 140, -20).put(140, 175, -60).put(160, 161, dip).put(175, 215, -20);
        Reading r = two_words(175, 1);
        const Plan p = plan_of(e, r, testing::settings(), 2.0);
        EXPECT_EQ(gap_ops(p), (Ops{{at, at, 0.05, "0.35 → 0.40 с", "пауза"}})) << dip;
        ASSERT_EQ(p.stats.size(), 1u);
        EXPECT_NEAR(p.stats[0].pause, 0.4, 1e-9);
    }
}

TEST(Plan, BreathAtARetakeSplice) {
    // Between "мама" and the inserted "ну" a long faint tail holding a steady
    // exhalation, and a breath before "мыла": one of the two goes with the cut.
    // When the main check ends "мама" before that exhalation, the cut starts
    // at it and the breath before "мыла" is kept; otherwise the tail is kept
    // and the breath goes.
    for (auto [said_end, expect] : {std::pair{1.41, Cut{1.42, 2.72, 0.02, "ну", "дубль"}},
                                    {1.6, Cut{1.6, 2.97, 0.07, "ну", "дубль"}}}) {
        Env e(500);
        e.put(100, 140, -20).put(140, 160, -58).put(200, 240, -20);
        e.put(270, 300, -60).put(300, 340, -20);
        Reading r;
        r.book("мама").book("мыла");
        r.heard("мама", 1.0, 1.4, 0).heard("ну", 2.0, 2.4, std::nullopt).heard("мыла", 3.0, 3.4, 1);
        r.said("мама", 1.0, said_end);
        EXPECT_EQ(gap_ops(plan_of(e, r)), Ops{expect}) << said_end;
    }
}

TEST(Plan, WordEdgeTestsReadTheMainCheck) {
    // "мама" heard at 1.0-1.4 on its island; bits at 1.6-1.74 and 2.0-2.16.
    const Env e = std::move(Env(400).put(100, 140, -20).put(160, 174, -20).put(200, 216, -20));
    const audio::Audio a = e.audio();
    const Settings cfg = testing::settings();
    const std::pair<double, double> t{1.0, 1.4};
    const ustr mama = U("мама"), kot = U("кот");
    using W = std::vector<std::tuple<const char*, double, double>>;
    auto planner = [&](const W& said, Reading& r) {
        r = two_words(300);
        for (auto [w, x, y] : said) r.said(w, x, y);
        return Planner(a, r.R, r.En, r.H, r.T, r.M, cfg, r.W);
    };
    using O = std::optional<double>;
    const W fillers(8, {"ну", 1.0, 1.2});
    W match_first{{"мама", 1.0, 1.5}}, match_last = fillers;
    match_first.insert(match_first.end(), fillers.begin(), fillers.end());
    match_last.push_back({"мама", 1.0, 1.5});
    const struct {
        const char* name;
        W said;
        O end, start;
    } edges[] = {
        {"no main check", {}, {}, {}},
        {"the word", {{"Мама,", 1.0, 1.5}}, 1.5, 1.0},
        {"punctuation only", {{"—", 0.9, 1.9}}, {}, {}},
        {"the latest end, the earliest start", {{"мама", 0.9, 1.5}, {"мама", 1.1, 1.6}}, 1.6, 0.9},
        {"starting at the span's end + 0.3", {{"мама", 1.4 + 0.3, 1.9}}, {}, {}},
        {"starting at the span's end", {{"мама", 1.4, 1.6}}, 1.6, {}},
        {"ending 0.3 s before the span", {{"мама", 0.5, 0.7}}, {}, {}},
        {"ending less than 0.3 s before", {{"мама", 0.5, 0.75}}, {}, 0.5},
        {"first of nine with one start", match_first, 1.5, 1.0},
        {"last of nine with one start", match_last, {}, {}},
    };
    for (const auto& c : edges) {
        Reading r;
        const Planner pl = planner(c.said, r);
        EXPECT_EQ(pl.w_end(t, mama), c.end) << c.name;
        EXPECT_EQ(pl.w_start(t, mama), c.start) << c.name;
    }
    const struct {
        const char* name;
        const ustr& word;
        size_t island;
        W said;
        bool ok;
    } bits[] = {
        {"0.14 s after a vowel", mama, 1, {}, false},
        {"0.14 s after a consonant", kot, 1, {}, true},
        {"0.16 s after a vowel, no main check", mama, 2, {}, true},
        {"the main check ends the word well before", mama, 2, {{"мама", 1.0, 1.3}}, false},
        {"the main check ends the word just before", mama, 2, {{"мама", 1.0, 1.96}}, true},
        {"the main check heard the word over it", mama, 2, {{"мама", 1.0, 2.1}}, true},
        {"the main check heard another word over it", mama, 2, {{"ну", 2.0, 2.1}}, false},
        {"the word's ending", mama, 2, {{"ма", 2.0, 2.1}}, true},
        {"a one-letter ending", mama, 2, {{"а", 2.0, 2.1}}, false},
        {"overlapping by 10 ms", mama, 2, {{"мама", 1.0, 1.3}, {"ну", 2.15, 2.3}}, false},
        {"overlapping by 30 ms", mama, 2, {{"мама", 1.0, 1.3}, {"мама", 2.13, 2.3}}, true},
        {"a match, then another word", mama, 2, {{"мама", 2.0, 2.08}, {"ну", 2.08, 2.16}}, true},
        {"another word, then a match", mama, 2, {{"ну", 2.0, 2.08}, {"мама", 2.08, 2.16}}, true},
    };
    for (const auto& c : bits) {
        Reading r;
        const Planner pl = planner(c.said, r);
        EXPECT_EQ(pl.bit_ok(c.word, t)(c.island), c.ok) << c.name;
    }
}

// A chapter of eleven matched words and ten gaps of every kind, drawn one
// after another.
struct Chapter {
    Env e{4000};
    Reading r;
    int at = 100;  // next free frame

    // A word read on its own island; `book` adds its book token.
    Chapter& word(const char* w, int frames, int mark = 0) {
        e.put(at, at + frames, -20);
        r.book(w, mark).heard(w, at * 0.01, (at + frames) * 0.01, int(r.R.size()) - 1);
        at += frames;
        return *this;
    }
    Chapter& pause(int frames) {
        at += frames;
        return *this;
    }
};

TEST(Plan, ChapterOfTenGaps) {
    Chapter c;
    c.word("сначала", 40, 1).pause(60);                 // 1: a natural sentence pause
    c.word("было", 40, 2).pause(250);                  // 2: a paragraph pause too long
    c.word("слово", 40).pause(40);                     // 3: a cough
    c.e.put(c.at, c.at + 20, -30);
    c.pause(60).word("и", 20).pause(40);               // 4: a retake of two words
    c.e.put(c.at, c.at + 30, -20);
    c.r.heard("слово", c.at * 0.01, (c.at + 30) * 0.01, std::nullopt);
    c.e.put(c.at + 50, c.at + 70, -20);
    c.r.heard("бы", (c.at + 50) * 0.01, (c.at + 70) * 0.01, std::nullopt);
    c.pause(120).word("слово", 40);                    // 5: a retake run into, held
    c.e.put(c.at, c.at + 15, -20);
    c.r.heard("сло", (c.at - 5) * 0.01, (c.at + 15) * 0.01, std::nullopt);
    c.pause(55);
    const size_t number = c.r.H.size();
    c.word("двадцать", 60, 0);                         // 6: one recognised word, two tokens
    c.r.book("пять", 1).heard("пять", c.r.T[number].first, c.r.T[number].second, int(c.r.R.size()) - 1);
    c.pause(60);                                       // 7: an unread word, an unclear sound
    c.r.book("лет", 0);
    c.e.put(c.at, c.at + 12, -40);
    c.pause(60).word("спустя", 50).pause(20);          // 8: a short pause kept
    c.word("глава", 50, 3).pause(100);                 // 9: after a chapter heading
    c.word("вторая", 50).pause(150);                   // 10: too long inside a sentence
    c.word("конец", 50);
    c.e.db.resize(size_t(c.at + 300), -80);

    const Plan p = plan_of(c.e, c.r);
    std::vector<std::pair<std::string, std::string>> kinds;
    for (const Cut& x : p.ops) kinds.emplace_back(x.kind, x.note);
    EXPECT_EQ(kinds, (std::vector<std::pair<std::string, std::string>>{
                         {"хвост", "до первого слова"},
                         {"пауза", "2.50 → 2.00 с"},
                         {"звук", "0.20 с, пик -30 дБ"},
                         {"дубль", "слово бы"},
                         {"пауза", "1.00 → 2.00 с"},
                         {"пауза", "1.50 → 0.50 с"},
                         {"хвост", "после последнего слова"},
                     }));
    ASSERT_EQ(p.held.size(), 2u);
    EXPECT_EQ(p.held[0].heard, "сло");
    EXPECT_EQ(p.held[1].book, "лет");
    EXPECT_EQ(p.held[1].heard, "неразборчивый звук");
    EXPECT_TRUE(p.risky.empty());
    std::vector<int> marks;
    for (const Stat& s : p.stats) marks.push_back(s.mark);
    EXPECT_EQ(marks, (std::vector<int>{1, 2, 0, 0, 0, 3, 0}));
    ASSERT_EQ(p.stats.size(), 7u);
    EXPECT_DOUBLE_EQ(p.stats[0].pause, 0.6);
    EXPECT_NEAR(p.stats[1].pause, 2.0, 1e-9);
    EXPECT_NEAR(p.stats[2].pause, 0.3, 1e-9);
    EXPECT_NEAR(p.stats[3].pause, 0.3, 1e-9);
    EXPECT_NEAR(p.stats[4].pause, 0.2, 1e-9);
    EXPECT_NEAR(p.stats[5].pause, 2.0, 1e-9);
    EXPECT_NEAR(p.stats[6].pause, 0.5, 1e-9);
    // No cut touches a word the book keeps.
    for (const Cut& x : p.ops)
        for (size_t i = 0; i < c.r.H.size(); ++i)
            if (c.r.M[i]) EXPECT_TRUE(x.end <= c.r.T[i].first || x.start >= c.r.T[i].second) << x.note << " " << i;
}

}  // namespace
}  // namespace slv::clean
