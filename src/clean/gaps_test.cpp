/*
 * Runs the word-edge analysis over envelopes drawn frame by frame and compares the answers with
 * frames worked out by hand. A frame lasts 10 ms, so frame 113 stands for the time 1.13. Most
 * tests hold a table of cases placed just on either side of a limit; each case draws its envelope,
 * builds a fresh Gaps over it and asks one question. Gaps refers to the Audio without owning it,
 * so the Audio sits in a local variable that outlives the Gaps. The settings are shared between
 * the tests and never changed.
 */
#include "clean/gaps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "clean/testing.h"

namespace slv::clean {
namespace {

using testing::Env;

// Built on the first call and then shared; Gaps keeps its own copy, so one test cannot disturb the
// settings of another.
const Settings& cfg() {
    static const Settings s = testing::settings();
    return s;
}

// With flat envelopes the percentile is the level itself: -80 + 6 = -74 lies under the lowest
// floor and gives -72, while -60 + 6 = -54 stands.
TEST(Gaps, NoiseFloorIsTheTenthPercentilePlusSixAtLeastTheLowestFloor) {
    std::vector<float> ramp(100);
    std::iota(ramp.begin(), ramp.end(), -70.0f);  // tenth percentile -61 + 0.9
    // Shuffled so that the floor must come from the sorted levels and not from the order of the
    // frames; the fixed seed repeats the same order on each run. The percentile falls between two
    // values, at position 9.9 of 0 .. 99, hence -70 + 9.9 = -60.1.
    std::shuffle(ramp.begin(), ramp.end(), std::mt19937(7));
    const struct {
        std::vector<float> db;
        double floor;
    } cases[] = {
        {std::vector<float>(50, -80), -72},
        {std::vector<float>(50, -60), -54},
        {ramp, -60.1 + 6},
    };
    for (const auto& c : cases) {
        const audio::Audio a = audio::Audio::from_db(c.db, {-35, -45, -60, 0.3});
        EXPECT_NEAR(Gaps(a, cfg()).floor, c.floor, 1e-9);
    }
}

// 14 frames are a bit even when faint. From 16 to 34 frames the peak must also be above -35, so
// exactly -35 fails and -34.9 passes. At 36 frames even a peak of -10 does not help.
TEST(Gaps, BitsByLengthAndPeak) {
    const struct {
        int frames;
        float level;
        bool bit;
    } cases[] = {
        {14, -45, true}, {16, -35, false}, {16, -34.9f, true}, {34, -34.9f, true},
        {34, -36, false}, {36, -10, false},
    };
    for (const auto& c : cases) {
        const audio::Audio a = Env(100).put(10, 10 + c.frames, c.level).audio();
        const Gaps g(a, cfg());
        // Stops the test here if the drawn stretch is not one island, since bit(0) would otherwise
        // index an empty list.
        ASSERT_EQ(g.I.size(), 1u);
        EXPECT_EQ(g.bit(0), c.bit) << c.frames << " frames at " << c.level;
    }
}

TEST(Gaps, WordEndTakesTheTrailingBits) {
    // A word, two bits 16 frames apart, then a bit 31 frames away.
    const audio::Audio a = Env(200).put(10, 40, -20).put(56, 61, -30).put(77, 82, -30).put(113, 118, -30).audio();
    const Gaps g(a, cfg());
    ASSERT_EQ(g.I.size(), 4u);
    const std::vector<bool> none(4, false);
    std::vector<bool> second(4, false);
    second[2] = true;
    std::vector<size_t> asked;
    // Refuses island 2 and notes the islands it was asked about, so that the order and the end of
    // the walk can be checked too.
    auto not_two = [&](size_t n) {
        asked.push_back(n);
        return n != 2;
    };
    // The walk goes from island to island: 0 to 1 and 1 to 2 are 16 frames apart, 2 to 3 is 31
    // frames apart. Each gap is measured from the island taken last, not from the word's first
    // one.
    EXPECT_EQ(g.word_end(0, 4, none), 2u) << "the bit beyond the gap of 0.31 s stays apart";
    EXPECT_EQ(g.word_end(0, 2, none), 1u) << "stop is exclusive";
    EXPECT_EQ(g.word_end(0, 4, second), 1u) << "an owned island is never taken";
    EXPECT_EQ(g.word_end(3, 4, none), 3u);
    EXPECT_EQ(g.word_end(0, 4, none, not_two), 1u);
    // Island 3 is not asked about: the first refusal ends the walk instead of being skipped over.
    EXPECT_EQ(asked, (std::vector<size_t>{1, 2}));
    // Backwards the bit 16 frames before island 2 is left alone, although word_end bridges that
    // same gap forwards.
    EXPECT_EQ(g.word_start(2, 0, none), 2u);

    // The second island is again 16 frames away, so only its length of 40 frames can keep it out.
    const audio::Audio b = Env(200).put(10, 40, -20).put(56, 96, -30).audio();
    EXPECT_EQ(Gaps(b, cfg()).word_end(0, 2, none), 0u) << "an island of 0.4 s is no bit";
}

TEST(Gaps, ReleaseBurst) {
    // The word ends at frame 100 (t = 1.003); the burst starts at frame 103.
    const struct {
        const char* name;
        int loud;       // loud frames of the burst
        float before;   // level of the frames between t and the burst
        float after;    // level of the frames after the burst
        double lim;
        int expect;  // frame of the new end, or 0 for t itself
    } cases[] = {
        {"ten loud frames", 10, -80, -80, 2.0, 113},
        {"eleven loud frames", 11, -80, -80, 2.0, 0},
        {"-50 dB is quiet on both sides", 10, -50, -50, 2.0, 113},
        {"fifth quiet frame at the limit", 10, -80, -80, 1.175, 0},
        {"fifth quiet frame before the limit", 10, -80, -80, 1.185, 113},
        {"loud at t", 3, -40, -80, 2.0, 0},
    };
    for (const auto& c : cases) {
        const audio::Audio a = Env(300).put(100, 103, c.before).put(103, 103 + c.loud, -30)
                                   .put(103 + c.loud, 300, c.after).audio();
        const double got = Gaps(a, cfg()).burst(1.003, c.lim);
        // Exact comparison: the new end is a frame number times 0.01, and without a burst t must
        // come back unchanged, not rounded down to 1.0.
        EXPECT_EQ(got, c.expect ? c.expect * 0.01 : 1.003) << c.name;
    }
    // The burst begins at frame 112, exactly 12 frames after t = 1.0, which is already one too
    // late.
    const audio::Audio late = Env(300).put(112, 115, -30).audio();
    EXPECT_EQ(Gaps(late, cfg()).burst(1.0, 2.0), 1.0) << "no burst begins within 12 frames";
    EXPECT_EQ(Gaps(late, cfg()).burst(1.2, 1.1), 1.2) << "the limit before t";
}

TEST(Gaps, OverlapsAndAssignment) {
    // Islands 0.1-0.2, 0.5-0.6, 1.0-2.0 and a short one 3.0-3.04.
    const audio::Audio a = Env(400).put(10, 20, -20).put(50, 60, -20).put(100, 200, -20).put(300, 304, -20).audio();
    const Gaps g(a, cfg());
    ASSERT_EQ(g.I.size(), 4u);
    using V = std::vector<size_t>;
    EXPECT_EQ(g._ov(0.0, 3.5), (V{0, 1, 2, 3}));
    EXPECT_EQ(g._ov(1.9, 1.96), (V{2})) << "60 ms inside";
    EXPECT_EQ(g._ov(1.96, 2.5), V{}) << "40 ms inside";
    // The island lasts only 40 ms, less than the overlap that was too small for the long island
    // above; being wholly covered is what makes it count. With 3.01 as the start, 30 of its 40 ms
    // are covered and it is left out.
    EXPECT_EQ(g._ov(2.99, 3.05), (V{3})) << "a short island wholly inside";
    EXPECT_EQ(g._ov(3.01, 3.05), V{});
    EXPECT_EQ(g._ov(0.25, 0.45), V{});

    using P = std::vector<IslandPair>;
    using S = std::vector<std::pair<double, double>>;
    EXPECT_EQ(g.assign(S{}), P{});
    EXPECT_EQ(g.assign(S{{0.1, 0.6}}), (P{{0, 1}}));
    EXPECT_EQ(g.assign(S{{0.0, 0.05}}), (P{{0, 0}})) << "before the first island";
    // No island overlaps, so the distance from the span's middle decides. The middle 0.32 is 0.12
    // from the end of island 0 and 0.18 from the start of island 1; in the next case 0.43 is 0.23
    // and 0.07 away.
    EXPECT_EQ(g.assign(S{{0.3, 0.34}}), (P{{0, 0}})) << "the nearer island";
    EXPECT_EQ(g.assign(S{{0.4, 0.46}}), (P{{1, 1}})) << "the nearer island";
    EXPECT_EQ(g.assign(S{{5.0, 5.5}}), (P{{3, 3}})) << "after the last island";
    // The second span lies on island 1, but the pair before it ended at island 2, so it is held
    // there.
    EXPECT_EQ(g.assign(S{{1.1, 1.5}, {0.5, 0.6}}), (P{{2, 2}, {2, 2}})) << "never backwards";
    // Sharing an island is allowed: island 1 ends the first pair and begins the second.
    EXPECT_EQ(g.assign(S{{0.1, 0.6}, {0.5, 1.5}}), (P{{0, 1}, {1, 2}}));

    const audio::Audio quiet = Env(100).audio();
    // With no island there is nothing to point a span at, so assign throws; without spans the same
    // Gaps returns an empty list.
    EXPECT_THROW(Gaps(quiet, cfg()).assign(S{{0.1, 0.2}}), std::logic_error);
    EXPECT_EQ(Gaps(quiet, cfg()).assign(S{}), P{});
}

TEST(Gaps, AssignmentTieGoesToTheEarlierIsland) {
    // Islands 0.0-0.25 and 0.75-1.0: the middle 0.5 lies 0.25 s from both.
    const audio::Audio a = Env(200).put(0, 25, -20).put(75, 100, -20).audio();
    const Gaps g(a, cfg());
    const double c = 0.5;
    // Makes sure the two distances are equal to the last bit; otherwise rounding and not the tie
    // rule would pick the island.
    ASSERT_EQ(g.starts[1] - c, c - g.ends[0]);
    using S = std::vector<std::pair<double, double>>;
    EXPECT_EQ(g.assign(S{{c, c}}).front(), (IslandPair{0, 0}));
}

// The tail first follows the decay until silence, a new rise or 0.3 s, then may take in up to two
// hushes. Each hush is measured from the end reached so far: in the case of two, the end moves
// from 102 to 107 and then to 114, and the third hush at 116 stays out.
TEST(Gaps, Tail) {
    // The word's last island ends at frame 100; levels after it.
    const struct {
        const char* name;
        std::vector<std::pair<int, float>> after;  // runs of (frames, level) from frame 100
        double t;
        // The stop bears on both steps. A hush ending at 1.15 is refused for a stop at 1.30 and
        // taken for 1.31, and a decay running up to a stop at 1.205 ends three frames before frame
        // 120. A stop before t leaves the end at t.
        std::optional<double> stop;
        int expect;  // frame
    } cases[] = {
        {"decay into silence", {{3, -40}, {3, -60}, {1, -70}}, 1.0, {}, 107},
        {"silent at once, no rounding up", {}, 1.234, {}, 123},
        {"a rise of 4 dB is no new sound", {{1, -48}, {1, -52}, {1, -48}}, 1.0, {}, 103},
        {"a rise of 5 dB above -50 is", {{1, -48}, {1, -53}, {1, -48}}, 1.0, {}, 102},
        {"a rise below -50 is not", {{1, -60}, {1, -65}, {1, -55}}, 1.0, {}, 103},
        {"no silence within 0.3 s", {{100, -60}}, 1.0, {}, 130},
        {"hush of 28 frames at -44", {{5, -80}, {28, -44}}, 1.0, {}, 133},
        {"hush of 29 frames", {{5, -80}, {29, -44}}, 1.0, {}, 100},
        {"hush too loud", {{5, -80}, {28, -43.9f}}, 1.0, {}, 100},
        {"hush 24 frames after the silence", {{24, -80}, {5, -50}}, 1.0, {}, 129},
        {"hush 25 frames after the silence", {{25, -80}, {5, -50}}, 1.0, {}, 100},
        {"two hushes, never a third", {{2, -80}, {5, -50}, {2, -80}, {5, -50}, {2, -80}, {5, -50}}, 1.0, {}, 114},
        {"hush reaching the stop's limit", {{5, -80}, {10, -50}}, 1.0, 1.30, 100},
        {"hush before the stop's limit", {{5, -80}, {10, -50}}, 1.0, 1.31, 115},
        {"decay held off the stop", {{100, -60}}, 1.0, 1.205, 117},
        {"stop before t", {{100, -60}}, 1.0, 0.5, 100},
    };
    for (const auto& c : cases) {
        Env e(300);
        e.put(50, 100, -20);
        int at = 100;
        // The runs are laid end to end from frame 100; frames after the last run keep the level
        // Env starts with.
        for (auto [n, level] : c.after) {
            e.put(at, at + n, level);
            at += n;
        }
        const audio::Audio a = e.audio();
        EXPECT_EQ(Gaps(a, cfg()).tail(c.t, c.stop), c.expect * 0.01) << c.name;
    }
}

// The search walks back from frame 100 and remembers the earliest breath frame. With breath at 80
// .. 85 the quiet frames 86 .. 89 are bridged; one breath frame less makes five quiet ones and the
// start stays at 90. A voiced frame at 95 leaves 96 as the start.
TEST(Gaps, Breath) {
    // The word starts at t = 1.005 (frame 100); breath frames at -60 lie
    // above the floor (-72), voice above -35 ends the search.
    const struct {
        const char* name;
        std::vector<std::pair<int, int>> breath;  // frame ranges at -60
        int voice;                                // a frame at -30, or 0
        double stop;
        int expect;  // frame
    } cases[] = {
        {"no breath", {}, 0, 0, 100},
        {"a breath", {{90, 100}}, 0, 0, 90},
        {"four quiet frames bridged", {{90, 100}, {80, 86}}, 0, 0, 80},
        {"five quiet frames end it", {{90, 100}, {80, 85}}, 0, 0, 90},
        {"voice ends it", {{90, 100}}, 95, 0, 96},
        {"no earlier than stop", {{90, 100}}, 0, 0.95, 95},
        {"no longer than the breath setting", {{50, 100}}, 0, 0, 70},
    };
    for (const auto& c : cases) {
        Env e(300);
        e.put(100, 150, -20);
        for (auto [f, t] : c.breath) e.put(f, t, -60);
        // Drawn after the breath because it has to overwrite one of the breath's frames.
        if (c.voice) e.put(c.voice, c.voice + 1, -30);
        const audio::Audio a = e.audio();
        EXPECT_EQ(Gaps(a, cfg()).breath(1.005, c.stop), c.expect * 0.01) << c.name;
    }
}

TEST(Gaps, TailBreath) {
    // The voice ends at frame 100 (ve = 1.0); the window's frames from 103.
    const struct {
        const char* name;
        std::vector<float> levels;
        double te;
        std::optional<int> expect;  // frame
    } cases[] = {
        {"a steady faint window", std::vector<float>(8, -60), 1.115, 103},
        {"the window must end before te's frame", std::vector<float>(8, -60), 1.105, {}},
        {"a spread of exactly 8 dB", {-66, -58, -66, -58, -66, -58, -66, -58}, 1.115, 103},
        {"a spread of 8.5 dB", {-66, -57.5f, -66, -57.5f, -66, -57.5f, -66, -57.5f}, 1.115, {}},
        {"at -50 dB", std::vector<float>(8, -50), 1.115, 103},
        {"above -50 dB", std::vector<float>(8, -49.9f), 1.115, {}},
        {"below -66 dB", std::vector<float>(8, -66.1f), 1.115, {}},
        {"the earliest of several", std::vector<float>(12, -60), 1.205, 103},
    };
    for (const auto& c : cases) {
        Env e(300);
        // The three frames after the voice are much fainter than the levels under test, so the
        // expected start is the first frame of those levels.
        e.put(50, 100, -20).put(100, 103, -70);
        for (size_t i = 0; i < c.levels.size(); ++i) e.db[103 + i] = c.levels[i];
        const audio::Audio a = e.audio();
        const std::optional<double> got = Gaps(a, cfg()).tail_breath(1.0, c.te);
        EXPECT_EQ(got, c.expect ? std::optional<double>(*c.expect * 0.01) : std::nullopt) << c.name;
    }
}

// The stretch before t must be unvoiced for long enough, hold a dip of -50 or lower and end in
// enough audible breath. The 11 frames of the third case are the dip and the breath together, 139
// .. 149. In the last case the breath has frames 141 .. 149, which is one too few or more.
TEST(Gaps, BeforeBreath) {
    // Voice up to frame `voice`, a dip, then an audible breath up to t = 1.5.
    const struct {
        const char* name;
        int voice;
        float dip;
        int breath;  // first frame of the breath at -45
        double expect;
    } cases[] = {
        {"dip and breath", 120, -70, 130, 120 * 0.01},
        {"a dip at exactly -50", 120, -50, 130, 120 * 0.01},
        {"only 11 quiet frames", 139, -70, 145, 1.5},
        {"no real dip", 120, -49, 130, 1.5},
        {"only 9 loud frames after the dip", 120, -70, 141, 1.5},
    };
    for (const auto& c : cases) {
        Env e(300);
        e.put(0, c.voice, -20).put(c.voice, c.breath, c.dip).put(c.breath, 150, -45).put(150, 200, -20);
        const audio::Audio a = e.audio();
        EXPECT_EQ(Gaps(a, cfg()).before_breath(1.5), c.expect) << c.name;
    }
    // A quiet stretch from the recording's start: the half-second reach is cut at frame 0.
    const audio::Audio start = Env(100).put(0, 10, -70).put(10, 30, -45).put(30, 100, -20).audio();
    EXPECT_EQ(Gaps(start, cfg()).before_breath(0.3), 0.0);
}

TEST(Gaps, Valley) {
    const audio::Audio a = Env(100).put(0, 100, -30).put(20, 22, -60).put(40, 42, -60).audio();
    const Gaps g(a, cfg());
    using V = std::pair<double, double>;
    EXPECT_EQ(g.valley(0.1, 0.5), (V{20 * 0.01, -60})) << "the earliest of equal minimums";
    // 0.215 falls in frame 21, the second frame of the dip, so frame 20 is no longer a candidate.
    EXPECT_EQ(g.valley(0.215, 0.3), (V{21 * 0.01, -60}));
    EXPECT_EQ(g.valley(0.305, 0.1), (V{30 * 0.01, -30})) << "one frame when v is not after u";
}

}  // namespace
}  // namespace slv::clean
