/*
 * Checks the loudness threshold, the bridging of gaps and the turning of frames into seconds, on
 * envelopes built straight from levels.
 */
#include "audio/islands.h"

#include <gtest/gtest.h>

#include "audio/audio.h"

namespace slv::audio {
namespace {

// Each pair is a count of frames and their level in dB, so {10, -20} is 0.1 s at -20 dB.
std::vector<Island> of(std::initializer_list<std::pair<int, float>> runs) {
    std::vector<float> db;
    for (auto [n, level] : runs) db.insert(db.end(), n, level);
    return islands(Audio::from_db(db, {}));
}

TEST(Islands, RunsAndGaps) {
    EXPECT_EQ(of({{100, -60}}), std::vector<Island>{});
    EXPECT_EQ(of({{100, -50}}), std::vector<Island>{}) << "exactly -50 dB is quiet";
    EXPECT_EQ(of({{10, -20}, {50, -60}}), (std::vector<Island>{{0.0, 0.1}}));
    EXPECT_EQ(of({{10, -60}, {5, -20}, {14, -70}, {5, -20}, {20, -60}}), (std::vector<Island>{{0.1, 0.34}}));
    // One quiet frame more than above reaches ISLAND_GAP and splits the island. Ends are compared
    // exactly, hence 35 * 0.01 as a double.
    EXPECT_EQ(of({{10, -60}, {5, -20}, {15, -70}, {5, -20}, {20, -60}}),
              (std::vector<Island>{{0.1, 0.15}, {0.3, 0.35000000000000003}}));
    EXPECT_EQ(of({{57, -60}, {1, -49.9f}, {10, -60}}), (std::vector<Island>{{0.5700000000000001, 0.58}}));
    EXPECT_EQ(of({{30, -60}, {7, -10}}), (std::vector<Island>{{0.3, 0.37}}));
    // A chain of short gaps folds into one island.
    EXPECT_EQ(of({{2, -10}, {10, -90}, {2, -10}, {10, -90}, {2, -10}}), (std::vector<Island>{{0.0, 0.26}}));
}

}  // namespace
}  // namespace slv::audio
