/*
 * Runs both cut planners on made-up recordings whose 10 ms level frames and word times are set by
 * hand, so that expected cuts follow from simple sums. env builds the levels and heard builds the
 * tokens, times and matches; a planner takes both with the book tokens, boundary marks and parsed
 * settings, and its cuts and held places are compared with the table. The plan_v2 tests come
 * first, then those of plan, which must hand over to plan_v2 unless the settings name another
 * mode.
 */
#include "audio/planner_simple.h"

#include <gtest/gtest.h>

#include <ostream>

namespace slv::audio {

// gtest finds PrintTo by argument-dependent lookup, which does not look into an unnamed namespace,
// so both overloads stay outside the one below.
void PrintTo(const Cut& c, std::ostream* os) {
    *os << "(" << c.start << ", " << c.end << ", " << c.keep << ", " << c.note << ", " << c.kind << ")";
}
void PrintTo(const Held& h, std::ostream* os) { *os << "(" << h.time << ", " << h.book << ", " << h.heard << ")"; }

namespace {

// Against these levels the cases count a frame at -30 dB as both voice and faint sound, one at -60
// dB as faint sound only and one at -80 dB as neither.
const Levels LEVELS{-35, -45, -60, 0.3};

using Frames = std::vector<std::pair<int, float>>;

// Runs of (frames, dB); then single frames set to a level.
Audio env(const Frames& runs, const Frames& at = {}) {
    std::vector<float> db;
    for (auto [n, level] : runs) db.insert(db.end(), size_t(n), level);
    // Overwrites frames already laid down by the runs; the index is not checked, so it must lie
    // inside their total length.
    for (auto [i, level] : at) db[size_t(i)] = level;
    return Audio::from_db(db, LEVELS);
}

// Word p over frames 0-99, a quiet gap, word q over frames 200-299, quiet to 4 s.
Audio two_words(const Frames& in_gap = {}) { return env({{100, -20}, {100, -80}, {100, -20}, {100, -80}}, in_gap); }
// n frames at a level from frame 140 on.
Frames frames_at(float level, int n, int from = 140) {
    Frames v;
    for (int i = 0; i < n; ++i) v.emplace_back(from + i, level);
    return v;
}

Cut cut(double s, double e, double keep, const char* note, const char* kind) { return {s, e, keep, note, kind}; }
const Cut TAIL_V2 = cut(3.4, 4.0, 0, "после последнего слова", "хвост");

// Heard tokens: "а", the extra words, "б"; the matches given for the two
// ends; the extra words sit inside the gap.
struct Heard {
    align::Tokens H;
    align::Times T;
    align::Matches M;
};
// mp and mq are the book indexes matched to "а" and "б"; extra words get no match, which is what
// makes them retake candidates. They last 0.05 s and start 0.1 s apart from 1.2 s, so three of
// them end at 1.45 s, inside the default gap of 1.0 to 2.0 s.
Heard heard(int mp, int mq, std::vector<const char*> extra = {}, double q_start = 2.0) {
    Heard h;
    h.H.push_back(U"а");
    h.T.push_back({0.0, 1.0});
    h.M.push_back(mp);
    for (size_t i = 0; i < extra.size(); ++i) {
        h.H.push_back(U(extra[i]));
        h.T.push_back({1.2 + 0.1 * double(i), 1.25 + 0.1 * double(i)});
        h.M.push_back(std::nullopt);
    }
    h.H.push_back(U"б");
    h.T.push_back({q_start, 3.0});
    h.M.push_back(mq);
    return h;
}

// Matches index this list: heard(0, 1) skips nothing, heard(0, 2) skips "б" and heard(0, 3) skips
// "б в", the text expected in Held::book.
const align::Tokens R = {U"а", U"б", U"в", U"г"};

const char* V2_CFG = "[pauses]\nsentence_min = 0.3\nparagraph_min = 0.6\n[cuts]\nsound_min = 1.0\n";

TEST(PlanV2, CutsHoldsAndKeeps) {
    struct Case {
        const char* what;
        Audio a;
        Heard h;
        int mark;  // boundary mark after the book word of "а"
        Plan want;
        const char* cfg = V2_CFG;
    };
    // The gap runs from 1.0 to 2.0 s, and a cut in it leaves 0.06 s after "а" and 0.04 s before
    // "б", hence 1.06 to 1.96. The pause put in its place follows the mark: 0 inside a sentence,
    // sentence_min for mark 1, paragraph_min for marks 2 and 5. The tail starts 0.4 s after the
    // last word, 3.0 + 0.4 = 3.4, so a recording of 3.3 s has none.
    const Case cases[] = {
        {"a quiet gap: only the tail", two_words(), heard(0, 1), 1, {{TAIL_V2}, {}}},
        {"0.06 s of voice at a sentence end", two_words(frames_at(-30, 6)), heard(0, 1), 1,
         {{cut(1.06, 1.96, 0.3, "голос 0.06 с, тихий 0.06 с", "звук"), TAIL_V2}, {}}},
        {"0.05 s of voice", two_words(frames_at(-30, 5)), heard(0, 1), 1, {{TAIL_V2}, {}}},
        {"0.2 s of faint sound in a gap of sound_min", two_words(frames_at(-60, 20)), heard(0, 1), 2,
         {{cut(1.06, 1.96, 0.6, "голос 0.00 с, тихий 0.20 с", "звук"), TAIL_V2}, {}}},
        {"0.19 s of faint sound", two_words(frames_at(-60, 19)), heard(0, 1), 2, {{TAIL_V2}, {}}},
        {"faint sound in a gap shorter than sound_min", two_words(frames_at(-60, 20)), heard(0, 1), 2,
         {{TAIL_V2}, {}}, "[pauses]\nsentence_min = 0.3\nparagraph_min = 0.6\n[cuts]\nsound_min = 1.01\n"},
        {"an extra word inside a sentence", two_words(), heard(0, 1, {"ээ"}), 0,
         {{cut(1.06, 1.96, 0, "ээ", "дубль"), TAIL_V2}, {}}},
        {"one book word missing, two extra words", two_words(), heard(0, 2, {"ээ", "ну"}), 1,
         {{TAIL_V2}, {{1.0, "б", "ээ ну"}}}},
        {"one book word missing, three extra words", two_words(), heard(0, 2, {"ээ", "ну", "вот"}), 5,
         {{cut(1.06, 1.96, 0.6, "ээ ну вот", "дубль"), TAIL_V2}, {}}},
        {"two book words missing, a sound and no extra word", two_words(frames_at(-30, 6)), heard(0, 3), 1,
         {{TAIL_V2}, {{1.0, "б в", ""}}}},
        {"a quiet shorter than 0.1 s", two_words(), heard(0, 1, {"ээ"}, 1.05), 1, {{TAIL_V2}, {}}},
        {"a tail within 0.4 s of the end", env({{100, -20}, {100, -80}, {100, -20}, {30, -80}}), heard(0, 1), 1,
         {{}, {}}},
    };
    for (const Case& c : cases) {
        // One mark for each book token of R; only the one after "а" varies, as the gap under test
        // follows that word.
        std::vector<int> E = {c.mark, 1, 1, 2};
        const Plan got = plan_v2(c.a, R, E, c.h.H, c.h.T, c.h.M, Settings::parse(c.cfg), {});
        EXPECT_EQ(got.ops, c.want.ops) << c.what;
        EXPECT_EQ(got.held, c.want.held) << c.what;
    }
}

TEST(PlanV2, SameTimesAndMissingSettings) {
    // One heard word split over two book tokens: never a cut between them.
    const align::Tokens H = {U"а", U"ээ", U"б"};
    // "б" repeats the times of "а", so there is no gap to cut although "ээ" stands between them in
    // the list. The tail is counted from the end of "б": 1.0 + 0.4 = 1.4.
    const align::Times T = {{0.0, 1.0}, {1.2, 1.4}, {0.0, 1.0}};
    const Plan p = plan_v2(two_words(), R, {0, 1, 1, 2}, H, T, {0, std::nullopt, 1}, Settings::parse(V2_CFG), {});
    EXPECT_EQ(p.ops, (Ops{cut(1.4, 4.0, 0, "после последнего слова", "хвост")}));

    // The pause limits are read only when a cut is made.
    const Settings no_pauses = Settings::parse("[cuts]\nsound_min = 1.0\n");
    // x differs from q only by the extra word, which forces a cut and with it the read of the
    // absent sentence_min.
    const Heard q = heard(0, 1), x = heard(0, 1, {"ээ"});
    EXPECT_NO_THROW(plan_v2(two_words(), R, {1, 1, 1, 2}, q.H, q.T, q.M, no_pauses, {}));
    EXPECT_THROW(plan_v2(two_words(), R, {1, 1, 1, 2}, x.H, x.T, x.M, no_pauses, {}), SettingError);
    // q needs no pause limit, as the first call showed, so this throw comes from the absent
    // sound_min, which is read even when nothing is cut.
    EXPECT_THROW(plan_v2(two_words(), R, {1, 1, 1, 2}, q.H, q.T, q.M, Settings::parse("[pauses]\n"), {}),
                 SettingError);
}

const char* CFG =
    "[pauses]\nenabled = true\ninside_max = 0.5\nsentence_min = 0.4\nsentence_max = 1.2\n"
    "paragraph_min = 1.5\nparagraph_max = 2.5\n[cuts]\nsound_min = 1.0\nmode = \"v3\"\n";
const Cut TAIL = cut(3.4, 4.0, 0, "после последнего слова", "хвост");

TEST(Plan, HandsOverInModeV2) {
    const Audio a = two_words(frames_at(-30, 6));
    const Heard h = heard(0, 1);
    const std::vector<int> E = {1, 1, 1, 2};
    const Plan v2 = plan_v2(a, R, E, h.H, h.T, h.M, Settings::parse(V2_CFG), {});
    // The first settings name no mode and the second name "v2"; both must give the plan of
    // plan_v2.
    for (const char* cfg : {V2_CFG, "[pauses]\nsentence_min = 0.3\nparagraph_min = 0.6\n[cuts]\nsound_min = 1.0\n"
                                     "mode = \"v2\"\n"}) {
        const Plan p = plan(a, R, E, h.H, h.T, h.M, Settings::parse(cfg), {});
        EXPECT_EQ(p.ops, v2.ops);
        EXPECT_EQ(p.held, v2.held);
    }
    // Shows that the two planners differ on this input, without which the equalities above would
    // prove nothing about the choice of mode.
    EXPECT_NE(plan(a, R, E, h.H, h.T, h.M, Settings::parse(CFG), {}).ops, v2.ops);
}

TEST(Plan, CutsPausesAndHolds) {
    align::Cover two;
    two.set(1, 2);  // "б" stands for two book tokens
    struct Case {
        const char* what;
        Audio a;
        Heard h;
        int mark;
        Plan want;
        const char* cfg = CFG;
        align::Cover cover = {};
    };
    const char* disabled =
        "[pauses]\nenabled = false\ninside_max = 0.5\nsentence_min = 0.4\nsentence_max = 1.2\n"
        "paragraph_min = 1.5\nparagraph_max = 2.5\n[cuts]\nsound_min = 1.0\nmode = \"v3\"\n";
    // Cut ends are now snapped, to 1.05 and 1.97 s, leaving 0.05 and 0.03 s of the gap outside the
    // cut. A shortened pause counts them in: 0.05 + 0.42 + 0.03 = 0.5, the inside_max. A
    // lengthened one removes nothing, so start equals end, and adds what is short of
    // paragraph_min: 1.0 + 0.5 = 1.5. A retake or sound at a sentence end gets sentence_min
    // itself, 0.4.
    const Case cases[] = {
        {"a long pause inside a sentence is shortened", two_words(), heard(0, 1), 0,
         {{cut(1.05, 1.97, 0.42, "пауза была 1.0 с", "пауза"), TAIL}, {}}},
        {"a pause within the sentence-end limits", two_words(), heard(0, 1), 1, {{TAIL}, {}}},
        {"a short pause at a paragraph end is lengthened", two_words(), heard(0, 1), 2,
         {{cut(1.98, 1.98, 0.5, "пауза была 1.00 с", "пауза"), TAIL}, {}}},
        {"pauses disabled", two_words(), heard(0, 1), 0, {{TAIL}, {}}, disabled},
        {"a sound inside a sentence keeps 0.05 s", two_words(frames_at(-30, 6)), heard(0, 1), 0,
         {{cut(1.05, 1.97, 0.05, "голос 0.06 с, тихий 0.06 с", "звук"), TAIL}, {}}},
        {"a retake at a sentence end keeps its low limit", two_words(), heard(0, 1, {"ээ"}), 1,
         {{cut(1.05, 1.97, 0.4, "ээ", "дубль"), TAIL}, {}}},
        {"skipped book words: held at the snapped start", two_words(), heard(0, 2, {"ээ"}), 1,
         {{TAIL}, {{1.05, "б", "ээ"}}}},
        {"a sound where a book word is skipped", two_words(frames_at(-30, 6)), heard(0, 2), 1,
         {{TAIL}, {{1.05, "б", ""}}}},
        {"the same when the next word stands for it", two_words(frames_at(-30, 6)), heard(0, 2), 1,
         {{cut(1.05, 1.97, 0.4, "голос 0.06 с, тихий 0.06 с", "звук"), TAIL}, {}}, CFG, two},
        {"a retake running into the voice: held", env({{180, -20}, {20, -80}, {100, -20}, {100, -80}}),
         heard(0, 1, {"ээ"}), 1, {{TAIL}, {{1.3, "склейка попала бы в голос", "ээ"}}}},
    };
    for (const Case& c : cases) {
        std::vector<int> E = {c.mark, 1, 1, 2};
        const Plan got = plan(c.a, R, E, c.h.H, c.h.T, c.h.M, Settings::parse(c.cfg), c.cover);
        EXPECT_EQ(got.ops, c.want.ops) << c.what;
        EXPECT_EQ(got.held, c.want.held) << c.what;
    }
}

TEST(Plan, RetakeEndMovesToTheDrop) {
    // The extra word's recognised end (1.995 s) lies past the snapped cut end.
    Heard h = heard(0, 1, {"ээ"});
    h.T[1] = {1.2, 1.995};
    const std::vector<int> E = {1, 1, 1, 2};
    const Settings cfg = Settings::parse(CFG);
    // Two quiet frames inside "б", from frame 230, give the planner a drop at 2.3 s, and the cut
    // ends there instead of at 1.97 s.
    EXPECT_EQ(plan(two_words({{230, -80}, {231, -80}}), R, E, h.H, h.T, h.M, cfg, {}).ops,
              (Ops{cut(1.05, 2.3, 0.4, "ээ", "дубль"), TAIL}));
    // No drop before 0.8 s past the next word's start: the end stays.
    EXPECT_EQ(plan(two_words({{280, -80}, {281, -80}}), R, E, h.H, h.T, h.M, cfg, {}).ops,
              (Ops{cut(1.05, 1.97, 0.4, "ээ", "дубль"), TAIL}));
}

TEST(Plan, CloseCutsJoin) {
    // Words at 0-1 s, 2-2.05 s and 3.05-4 s: a gap with a sound, then a long
    // pause inside a sentence, 0.13 s apart.
    const Frames words = {{100, -20}, {100, -80}, {5, -20}, {100, -80}, {95, -20}, {100, -80}};
    // The sound lies in the first gap of a and in the second gap of b, so the pause cut comes
    // second in one and first in the other. Either way the joined cut runs from 1.05 to 3.02 s,
    // takes the larger keep, 0.42 over 0.05, and has the kind of the later cut.
    const Audio a = env(words, frames_at(-30, 6)), b = env(words, frames_at(-30, 6, 240));
    const align::Tokens H = {U"а", U"б", U"в"};
    const align::Times T = {{0.0, 1.0}, {2.0, 2.05}, {3.05, 4.0}};
    const align::Matches M = {0, 1, 2};
    const Settings cfg = Settings::parse(CFG);
    const Cut tail = cut(4.4, 5.0, 0, "после последнего слова", "хвост");
    EXPECT_EQ(plan(a, R, {0, 0, 1, 2}, H, T, M, cfg, {}).ops,
              (Ops{cut(1.05, 3.02, 0.42, "голос 0.06 с, тихий 0.06 с; пауза была 1.0 с", "пауза"), tail}));
    // A pause joined by the cut after it gives up its note.
    EXPECT_EQ(plan(b, R, {0, 0, 1, 2}, H, T, M, cfg, {}).ops,
              (Ops{cut(1.05, 3.02, 0.42, "голос 0.06 с, тихий 0.06 с", "звук"), tail}));
}

}  // namespace
}  // namespace slv::audio
