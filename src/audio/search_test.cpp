// The level searches on envelopes written out frame by frame.
#include <gtest/gtest.h>

#include "audio/audio.h"

namespace slv::audio {
namespace {

constexpr Levels LV{-35, -45, -60, 0.3};
constexpr float VOICE = -20, BREATH = -50, QUIET = -80;

// Runs of (frames, level) one after another.
Audio env(std::initializer_list<std::pair<int, float>> runs, Levels lv = LV) {
    std::vector<float> db;
    for (auto [n, level] : runs) db.insert(db.end(), n, level);
    return Audio::from_db(db, lv);
}

TEST(Audio, FramesOfTimes) {
    Audio a = env({{200, QUIET}});
    struct Case {
        double t;
        int64_t frame;
    };
    for (Case c : {Case{0.29, 28}, {0.57, 56}, {1.15, 114}, {0.3, 30}, {0.0, 0}, {-1.0, 0}, {1.995, 199}, {1e9, 199}})
        EXPECT_EQ(a.fr(c.t), c.frame) << c.t;
    EXPECT_DOUBLE_EQ(a.dur, 2.0);
    EXPECT_EQ(Audio::from_db({QUIET}, LV, 22050, 0.004).dur, 0.004);
    EXPECT_THROW(Audio::from_db({}, LV), std::invalid_argument);
}

TEST(Audio, VoiceEnd) {
    Audio ends = env({{80, VOICE}, {120, QUIET}});  // voice dies at 0.8 s
    Audio loud = env({{300, VOICE}});
    EXPECT_DOUBLE_EQ(ends.voice_end(0.5), 0.8);
    // Already quiet at t: back to the voice 0.2 s earlier, then to its end.
    EXPECT_DOUBLE_EQ(ends.voice_end(1.0), 0.8);
    // Quiet at t with no voice within 0.5 s: back by 0.5 s at most.
    EXPECT_DOUBLE_EQ(ends.voice_end(1.5), 1.0);
    EXPECT_DOUBLE_EQ(loud.voice_end(0.5), 1.0);
    EXPECT_DOUBLE_EQ(loud.voice_end(0.5, 0.75), 0.75);
    // A limit before t: the start itself.
    EXPECT_DOUBLE_EQ(loud.voice_end(0.5, 0.3), 0.5);
    // Two frames under the drop do not end the voice.
    EXPECT_DOUBLE_EQ(env({{50, VOICE}, {2, QUIET}, {20, VOICE}, {100, QUIET}}).voice_end(0.3), 0.72);
}

TEST(Audio, VoiceStart) {
    Audio later = env({{120, QUIET}, {100, VOICE}});
    EXPECT_DOUBLE_EQ(later.voice_start(1.0), 1.2);
    EXPECT_DOUBLE_EQ(env({{300, QUIET}}).voice_start(0.5), 1.7);
    // Voice at t: back to the onset after three frames under the drop.
    EXPECT_DOUBLE_EQ(env({{100, QUIET}, {100, VOICE}}).voice_start(1.05), 1.0);
    // Voice within 80 ms counts as voice at t; the frames before t are quiet already.
    EXPECT_DOUBLE_EQ(env({{100, QUIET}, {100, VOICE}}).voice_start(0.95), 0.95);
    EXPECT_DOUBLE_EQ(env({{300, VOICE}}).voice_start(1.0), 0.7);
}

TEST(Audio, FixedLevelSearches) {
    EXPECT_DOUBLE_EQ(env({{130, VOICE}, {100, QUIET}}).after_end_v2(1.0), 1.3);
    EXPECT_DOUBLE_EQ(env({{300, VOICE}}).after_end_v2(1.0), 1.6);
    EXPECT_DOUBLE_EQ(env({{200, VOICE}}).after_end_v2(5.0), 1.99);
    // Three quiet frames are not four.
    EXPECT_DOUBLE_EQ(env({{110, VOICE}, {3, QUIET}, {10, VOICE}, {100, QUIET}}).after_end_v2(1.0), 1.23);

    // Near silence from 1.5 s, a loud frame at 1.8 s: two frames after it.
    EXPECT_DOUBLE_EQ(env({{150, QUIET}, {30, BREATH}, {1, -30}, {19, BREATH}, {100, VOICE}}).before_start_v2(2.0),
                     1.82);
    EXPECT_DOUBLE_EQ(env({{150, QUIET}, {50, BREATH}, {100, VOICE}}).before_start_v2(2.0), 1.5);
    // The loud frame must lie more than 0.12 s before t.
    EXPECT_DOUBLE_EQ(env({{150, QUIET}, {40, BREATH}, {1, -30}, {9, BREATH}, {100, VOICE}}).before_start_v2(2.0), 1.5);
    // No silence within a second: one second back.
    EXPECT_DOUBLE_EQ(env({{300, BREATH}}).before_start_v2(2.5), 1.5);
    // At 0.1 s the loud-stretch range is empty.
    EXPECT_DOUBLE_EQ(env({{1, QUIET}, {9, -30}, {100, QUIET}}).before_start_v2(0.1), 0.01);
}

TEST(Audio, Snap) {
    Audio two = env({{94, VOICE}, {3, QUIET}, {7, VOICE}, {3, QUIET}, {100, VOICE}});  // quiet frames 95, 105
    EXPECT_DOUBLE_EQ(*two.snap(1.0), 0.95);
    EXPECT_DOUBLE_EQ(*two.snap(1.0, false), 1.05);
    EXPECT_EQ(env({{200, QUIET}}).snap(1.234), 1.234);
    // Frame 140 is 40 frames away: out of the default reach, inside a longer one.
    Audio far = env({{139, VOICE}, {3, QUIET}, {100, VOICE}});
    EXPECT_EQ(far.snap(1.0), std::nullopt);
    EXPECT_EQ(far.snap(1.0, false), std::nullopt);
    EXPECT_DOUBLE_EQ(*far.snap(1.0, true, 0.5), 1.4);
    // The first frame is judged on frames 0 and 1 only; the last on the last two.
    EXPECT_DOUBLE_EQ(*env({{2, QUIET}, {100, VOICE}}).snap(0.1), 0.0);
    EXPECT_DOUBLE_EQ(*env({{100, VOICE}, {2, QUIET}}).snap(0.9, false), 1.01);
}

TEST(Audio, BreathStart) {
    EXPECT_DOUBLE_EQ(env({{80, QUIET}, {20, BREATH}, {50, VOICE}}).breath_start(1.0), 0.8);
    EXPECT_DOUBLE_EQ(env({{100, QUIET}, {50, VOICE}}).breath_start(1.0), 1.0);
    // The breath adjoins the previous word.
    EXPECT_DOUBLE_EQ(env({{85, VOICE}, {15, BREATH}, {50, VOICE}}).breath_start(1.0), 0.87);
    // Longer than the longest breath.
    EXPECT_DOUBLE_EQ(env({{100, BREATH}, {50, VOICE}}).breath_start(1.0), 0.7);
    EXPECT_DOUBLE_EQ(env({{80, QUIET}, {20, BREATH}, {50, VOICE}}, {-35, -45, -60, 0}).breath_start(1.0), 1.0);
}

}  // namespace
}  // namespace slv::audio
