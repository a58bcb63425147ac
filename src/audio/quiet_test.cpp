#include "audio/quiet.h"

#include <gtest/gtest.h>

#include "audio/audio.h"

namespace slv::audio {
namespace {

Audio env(std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> db;
    for (auto [n, level] : runs) db.insert(db.end(), n, level);
    return Audio::from_db(db, {});
}

TEST(QuietPoint, MiddleOfTheLongestLowRun) {
    Audio flat = env({{200, -40}});
    EXPECT_DOUBLE_EQ(quiet_point(flat, 0.5, 1.5), 1.0);
    // Fewer than three frames, or v before u: the midpoint, levels unread.
    EXPECT_DOUBLE_EQ(quiet_point(flat, 1.0, 1.0), 1.0);
    EXPECT_DOUBLE_EQ(quiet_point(flat, 1.0, 1.025), 1.0125);
    EXPECT_DOUBLE_EQ(quiet_point(flat, 1.5, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(quiet_point(flat, 5.0, 6.0), 5.5);
    // Frames 103 to 106.
    EXPECT_DOUBLE_EQ(quiet_point(env({{103, -20}, {4, -60}, {93, -20}}), 1.0, 2.0), 1.05);
    // Two runs of five: the earlier wins.
    EXPECT_DOUBLE_EQ(quiet_point(env({{110, -20}, {5, -60}, {15, -20}, {5, -60}, {65, -20}}), 1.0, 2.0), 1.125);
    // A longer later run wins; 6 dB above the lowest is not low.
    EXPECT_DOUBLE_EQ(quiet_point(env({{110, -20}, {5, -60}, {5, -54}, {5, -20}, {8, -55}, {67, -20}}), 1.0, 2.0),
                     1.29);
}

Cut cut(double s, double e, double keep, const char* note, const char* kind) { return {s, e, keep, note, kind}; }

TEST(Merge, FoldsOverlapsOnly) {
    struct Case {
        Ops in, out;
    };
    const Case cases[] = {
        {{}, {}},
        {{cut(1.0, 2.0, 0.3, "a", "звук"), cut(2.0, 3.0, 0.2, "b", "звук")},
         {cut(1.0, 2.0, 0.3, "a", "звук"), cut(2.0, 3.0, 0.2, "b", "звук")}},
        {{cut(1.999, 3.0, 0.2, "b", "звук"), cut(1.0, 2.0, 0.3, "a", "дубль")},
         {cut(1.0, 3.0, 0.3, "a; b", "дубль")}},
        {{cut(1.0, 2.0, 0.1, "a", "пауза"), cut(1.5, 3.0, 0.4, "b", "дубль")}, {cut(1.0, 3.0, 0.4, "a; b", "дубль")}},
        {{cut(1.0, 2.0, 0.1, "a", "дубль"), cut(1.5, 3.0, 0.4, "b", "пауза")}, {cut(1.0, 3.0, 0.4, "a; b", "дубль")}},
        {{cut(1.0, 2.0, 0.1, "a", "звук"), cut(1.5, 3.0, 0.4, "b", "дубль")}, {cut(1.0, 3.0, 0.4, "a; b", "звук")}},
        // Inside an earlier cut; then a chain whose first non-pause kind wins.
        {{cut(1.0, 5.0, 0.5, "a", "хвост"), cut(2.0, 3.0, 0.9, "b", "дубль")}, {cut(1.0, 5.0, 0.9, "a; b", "хвост")}},
        {{cut(3.0, 4.0, 0, "c", "дубль"), cut(1.0, 2.0, 0, "a", "пауза"), cut(1.5, 3.5, 0, "b", "пауза"),
          cut(2.0, 2.5, 0, "d", "звук")},
         {cut(1.0, 4.0, 0, "a; b; d; c", "звук")}},
        // Equal start and end keep their order.
        {{cut(1.0, 2.0, 0, "x", "пауза"), cut(1.0, 2.0, 0, "y", "пауза")}, {cut(1.0, 2.0, 0, "x; y", "пауза")}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge(c.in), c.out);
}

}  // namespace
}  // namespace slv::audio
