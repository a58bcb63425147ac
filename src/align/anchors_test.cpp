/*
 * Checks the anchor chain and the cut points on short word lists whose results can be worked out
 * by hand, then on a generated reading. The hand-made cases compare exact lists of points, book
 * position first, and cover repeats, crossings, window ends, spacing and pauses. The generated
 * case checks bounds and order instead, since its exact cuts are not known beforehand.
 */
#include "align/anchors.h"

#include <gtest/gtest.h>

#include <array>

#include "align/testing.h"

namespace slv::align {
namespace {

using testing::words;
using Points = std::vector<Point>;

// The twelve words all differ, so any run of them is unique and a word's index is its position.
const char* const TWELVE = "дом лес река поле гора сад мост луг пруд холм овраг берег";

TEST(Anchors, RepeatedGramsAreNeverAnchors) {
    Tokens X = words("а б в г а б в д е ж");
    // "а б в" starts at 0 and at 4, so both places are missing from the chain.
    EXPECT_EQ(_anchors(X, X, 3), (Points{{1, 1}, {2, 2}, {3, 3}, {5, 5}, {6, 6}, {7, 7}}));
}

TEST(Anchors, CrossingMatchesAreDropped) {
    Tokens R = words("дом лес река поле гора сад мост луг");
    Tokens H = words("дом лес гора сад мост река поле луг");
    // "река поле" is shared too, at book 2 and heard 5, but it crosses the two pairs from "гора
    // сад мост", and the longer chain wins.
    EXPECT_EQ(_anchors(R, H, 2), (Points{{0, 0}, {4, 2}, {5, 3}}));
}

TEST(Anchors, NoneWithoutASharedUniqueGram) {
    Tokens R = words(TWELVE);
    EXPECT_TRUE(_anchors(R, words("луг пруд холм"), 4).empty());          // shorter than n
    EXPECT_TRUE(_anchors(R, words("поле дом река лес"), 2).empty());      // nothing shared
    EXPECT_TRUE(_anchors(words("а б а б"), words("б а б а"), 2).empty());   // shared ones repeat
    EXPECT_TRUE(_anchors(R, words("дом лес река"), 3, 0, std::nullopt, 0, 2).empty());  // past the window
    EXPECT_TRUE(_cuts(R, R, nullptr, 0, 12, 0, 12, 13, 1).empty());
}

TEST(Anchors, OnlyTheUniqueGramsOfARepeat) {
    EXPECT_EQ(_anchors(words("а б а б"), words("а б а б"), 2), (Points{{1, 1}}));
}

TEST(Anchors, UniqueInsideTheWindowCounts) {
    // "дом лес" repeats in the whole lists but once inside the windows.
    Tokens R = words("дом лес река дом лес поле");
    Tokens H = words("дом лес гора дом лес поле");
    EXPECT_EQ(_anchors(R, H, 2), (Points{{4, 4}}));
    EXPECT_EQ(_anchors(R, H, 2, 3, 6, 3, 6), (Points{{3, 3}, {4, 4}}));
    // A gram that runs past the window's end does not count.
    EXPECT_EQ(_anchors(R, H, 2, 3, 5, 3, 6), (Points{{3, 3}}));
}

struct CutCase {
    const char* name;
    const char* H;
    double long_pause_before;  // heard index that follows a 4.5 s pause, or -1
    Points cuts;
};

// With n = 3 a cut lies one token into its anchor. In the first case the middles run from 1 to 10
// and the spacing of 3 takes 3, 6 and 9. A long pause before token 6 moves that cut to 7 and the
// next to 10. In the last case "гора сад" at heard 4 and 8 rules out token 6, so the next cut is
// book 9, heard 11.
const CutCase CUT_CASES[] = {
    {"greedy_spacing", TWELVE, -1, {{3, 3}, {6, 6}, {9, 9}}},
    {"never_right_after_a_long_pause", TWELVE, 6, {{3, 3}, {7, 7}, {10, 10}}},
    {"never_beside_a_repeated_pair",
     "дом лес река поле гора сад мост луг гора сад пруд холм овраг берег", -1, {{3, 3}, {9, 11}}},
};

class Cuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cuts, Points) {
    const CutCase& c = GetParam();
    Tokens R = words(TWELVE), H = words(c.H);
    Times T;
    double t = 0;
    for (size_t j = 0; j < H.size(); ++j) {
        t += static_cast<double>(j) == c.long_pause_before ? 4.5 : 0.5;
        T.emplace_back(t, t + 0.3);
        t += 0.3;
    }
    // Cases marked -1 pass no times at all, so the pause rule is left out of them.
    EXPECT_EQ(_cuts(R, H, c.long_pause_before >= 0 ? &T : nullptr, 0, R.size(), 0, H.size(), 3, 3), c.cuts);
}

INSTANTIATE_TEST_SUITE_P(Cases, Cuts, ::testing::ValuesIn(CUT_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Cuts, APauseOfExactlySkipGapRefusesTheCut) {
    // Pauses of 4 s before every heard token but token 6, which follows 3.75 s
    // (quarters: the differences are exact).
    Tokens X = words(TWELVE);
    Times T;
    double t = 0;
    for (size_t j = 0; j < X.size(); ++j) {
        t += j == 6 ? 3.75 : 4.0;
        T.emplace_back(t, t + 0.25);
        t += 0.25;
    }
    // A spacing of 1 refuses none of the middles 1 to 10, so the pauses alone leave token 6.
    EXPECT_EQ(_cuts(X, X, &T, 0, 12, 0, 12, 3, 1), (Points{{6, 6}}));
}

TEST(Cuts, InsideTheWindowsOnly) {
    testing::Rng rng(3);
    testing::Book b = testing::make_book({.tokens = 6000, .vocab = 3000}, rng);
    testing::Recording rec = testing::read_book(b, {}, rng);
    for (auto [r0, r1, h0, h1] : {std::array<size_t, 4>{0, b.R.size(), 0, rec.H.size()},
                                  std::array<size_t, 4>{1000, 3000, 900, 2700}}) {
        Points cuts = _cuts(b.R, rec.H, &rec.T, r0, r1, h0, h1, 8, 800);
        // Without this an empty result would pass, as the loop below would check nothing.
        ASSERT_FALSE(cuts.empty());
        size_t lh = h0, lr = r0;
        for (auto [ri, hj] : cuts) {
            EXPECT_GT(ri, lr);
            // The distance also counts from the window's start for the first cut, which keeps hj -
            // 1 a valid index below.
            EXPECT_GE(hj, lh + 800);
            EXPECT_LT(ri, r1);
            EXPECT_LT(hj, h1);
            EXPECT_LT(rec.T[hj].first - rec.T[hj - 1].second, 4.0);
            lr = ri;
            lh = hj;
        }
    }
}

}  // namespace
}  // namespace slv::align
