#include "base/seqmatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace slv::seqmatch {
namespace {

using Blocks = std::vector<Match>;

ustr rep(char32_t c, size_t n) { return ustr(n, c); }

// Expectations are what CPython 3.11's difflib gives.
TEST(SeqMatch, MatchingBlocksAndRatioOfKnownCases) {
    struct Case {
        ustr a, b;
        bool autojunk;
        Blocks blocks;
        double ratio;
    };
    const std::vector<Case> cases = {
        {U"abxcd", U"abcd", true, {{0, 0, 2}, {3, 2, 2}, {5, 4, 0}}, 8.0 / 9},
        {U"abcd", U"bcde", true, {{1, 0, 3}, {4, 4, 0}}, 0.75},
        {U"", U"", true, {{0, 0, 0}}, 1.0},
        {U"abc", U"", true, {{3, 0, 0}}, 0.0},
        {U"ёжик в тумане", U"ежик в тумане ёж", true, {{1, 1, 12}, {13, 16, 0}}, 24.0 / 29},
        // 'a' is popular in b (over 257 // 100 + 1 occurrences): the search
        // starts from the rare 'c' and 'd' and the a's only extend those.
        {U"c" + rep('a', 20) + U"d", U"c" + rep('a', 5) + U"x" + rep('a', 250) + U"d", true,
         {{0, 0, 6}, {6, 242, 16}, {22, 258, 0}}, 44.0 / 280},
        {U"c" + rep('a', 20) + U"d", U"c" + rep('a', 5) + U"x" + rep('a', 250) + U"d", false,
         {{0, 0, 1}, {1, 237, 21}, {22, 258, 0}}, 44.0 / 280},
    };
    for (const auto& c : cases) {
        SequenceMatcher m(c.a, c.b, c.autojunk);
        EXPECT_EQ(m.get_matching_blocks(), c.blocks) << to_utf8(c.a) << " / " << to_utf8(c.b);
        EXPECT_EQ(m.ratio(), c.ratio) << to_utf8(c.a) << " / " << to_utf8(c.b);
    }
}

TEST(SeqMatch, LongestMatchPrefersEarliestInAThenB) {
    // difflib's documented example: the block starting earliest in a wins.
    SequenceMatcher m(ustr(U" abcd"), ustr(U"abcd abcd"));
    EXPECT_EQ(m.find_longest_match(), (Match{0, 4, 5}));
    // Equal runs "ab" at b=0 and b=3: the earlier one in b.
    SequenceMatcher t(std::vector<int>{7, 1, 2}, std::vector<int>{1, 2, 9, 1, 2});
    EXPECT_EQ(t.find_longest_match(), (Match{1, 0, 2}));
    EXPECT_EQ(t.find_longest_match(0, 3, 1, 5), (Match{1, 3, 2}));
    // Nothing in common: (alo, blo, 0).
    EXPECT_EQ(t.find_longest_match(0, 1, 2, 3), (Match{0, 2, 0}));
}

TEST(SeqMatch, IntegerKindsGiveTheSameBlocks) {
    // Compact values (direct table) and spread values (sorted table) must
    // number alike.
    std::vector<int> small = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5};
    std::vector<int> small_b = {1, 4, 1, 5, 9, 3, 5, 8, 9, 7, 9, 3};
    std::vector<int64_t> wide, wide_b;
    for (int v : small) wide.push_back(int64_t(v) * 1'000'000'007LL - 5'000'000'000LL);
    for (int v : small_b) wide_b.push_back(int64_t(v) * 1'000'000'007LL - 5'000'000'000LL);
    Blocks expect = {{1, 0, 5}, {9, 5, 2}, {11, 12, 0}};
    EXPECT_EQ(SequenceMatcher(small, small_b).get_matching_blocks(), expect);
    EXPECT_EQ(SequenceMatcher(wide, wide_b).get_matching_blocks(), expect);
    EXPECT_EQ(matching_blocks(small, small_b), expect);
    // The extremes of int64 side by side.
    const int64_t lo = INT64_MIN, hi = INT64_MAX;
    EXPECT_EQ(SequenceMatcher(std::vector<int64_t>{hi, lo, 0}, std::vector<int64_t>{lo, 0, hi})
                  .get_matching_blocks(),
              (Blocks{{1, 0, 2}, {3, 3, 0}}));
    EXPECT_EQ(ratio(U"abcd", U"bcde"), 0.75);
}

TEST(SeqMatch, PopularCountFollowsTheThreshold) {
    // n = 200: the limit is 200 // 100 + 1 = 3, so 4 occurrences are popular, 3 are not.
    std::vector<int> b;
    for (int i = 0; i < 193; ++i) b.push_back(100 + i);
    for (int i = 0; i < 4; ++i) b.push_back(1);
    for (int i = 0; i < 3; ++i) b.push_back(2);
    std::vector<int> a = {1, 2};
    EXPECT_EQ(SequenceMatcher(a, b).popular_count(), 1u);
    EXPECT_EQ(SequenceMatcher(a, b, false).popular_count(), 0u);
    b.pop_back();  // n = 199: no popular elements at all
    EXPECT_EQ(SequenceMatcher(a, b).popular_count(), 0u);
}

}  // namespace
}  // namespace slv::seqmatch
