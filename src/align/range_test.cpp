/*
 * Checks which stretch of the book select_range() picks for a recording. Small cases set the
 * distances between shared blocks to the exact limits of widening and of the heading step, another
 * test expects a UserError when no run of four tokens is shared, and the last one takes a reading
 * from the middle of a generated book. The token list, the boundary marks and the absolute start
 * are checked together, since all three must describe the same stretch.
 */
#include "align/range.h"

#include <gtest/gtest.h>

#include "align/testing.h"
#include "base/errors.h"

namespace slv::align {
namespace {

using testing::words;

struct RangeCase {
    const char* name;
    const char* R;
    const char* H;
    // z is one past the last token. In gap_of_six_in_both_widens the long block ends at 4 and
    // "сосна" stands at 10 on both sides, so the gap is 6 and z becomes 11; one more token on
    // either side leaves z at 4. In heading_step_at_most_eight_back the long block starts at 10
    // and the step ends at 2, although the tokens before that were heard too.
    size_t a, z;  // expected stretch R[a:z]
};

// Tokens named x…, y…, q… occur on one side only and keep the blocks apart.
const RangeCase CASES[] = {
    {"long_blocks_at_both_ends_keep_all_between",
     "дом лес река поле x1 x2 x3 x4 x5 x6 x7 x8 x9 гора сад мост луг",
     "дом лес река поле q1 q2 q3 q4 q5 q6 q7 q8 q9 q10 q11 гора сад мост луг", 0, 17},
    {"short_block_neither_moves_nor_stops_forward",
     "дом лес река поле x1 и в x2 x3 сосна y1 y2 y3 y4 y5 y6 y7 береза ветер",
     "дом лес река поле q1 и в q2 q3 сосна z1 z2 z3 z4 z5 z6 z7 береза ветер", 0, 10},
    {"gap_of_six_in_both_widens", "дом лес река поле x1 x2 x3 x4 x5 x6 сосна",
     "дом лес река поле q1 q2 q3 q4 q5 q6 сосна", 0, 11},
    {"gap_of_seven_in_book_stops", "дом лес река поле x1 x2 x3 x4 x5 x6 x7 сосна",
     "дом лес река поле q1 q2 q3 q4 q5 q6 сосна", 0, 4},
    {"gap_of_seven_in_recording_stops", "дом лес река поле x1 x2 x3 x4 x5 x6 сосна",
     "дом лес река поле q1 q2 q3 q4 q5 q6 q7 сосна", 0, 4},
    {"backward_widening_over_substantial_block", "x0 сосна x1 x2 x3 x4 x5 x6 дом лес река поле",
     "сосна q1 q2 q3 q4 q5 q6 дом лес река поле", 1, 12},
    {"backward_stops_at_seven", "x0 сосна x1 x2 x3 x4 x5 x6 x7 дом лес река поле",
     "сосна q1 q2 q3 q4 q5 q6 дом лес река поле", 9, 13},
    {"heading_read_first_is_taken", "ранее глава число дом лес река поле",
     "глава число q1 q2 q3 q4 q5 q6 q7 дом лес река поле", 1, 7},
    {"heading_step_at_most_eight_back", "п1 п2 п3 п4 п5 п6 п7 п8 п9 п10 дом лес река поле",
     "п10 п9 п8 п7 п6 п5 п4 п3 п2 п1 q1 q2 дом лес река поле", 2, 14},
    {"heading_step_stops_at_book_start", "глава дом лес река поле",
     "глава q1 q2 q3 q4 q5 q6 q7 дом лес река поле", 0, 5},
};

class SelectRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(SelectRange, Stretch) {
    const RangeCase& c = GetParam();
    Tokens R = words(c.R), H = words(c.H);
    std::vector<int> E(R.size());
    // Neighbouring marks differ, so marks cut out one position off from the tokens do not pass.
    for (size_t k = 0; k < E.size(); ++k) E[k] = static_cast<int>(k % 6);
    Range got = select_range(R, E, H);
    EXPECT_EQ(got.a, c.a);
    EXPECT_EQ(got.R, Tokens(R.begin() + static_cast<long>(c.a), R.begin() + static_cast<long>(c.z)));
    EXPECT_EQ(got.E, std::vector<int>(E.begin() + static_cast<long>(c.a), E.begin() + static_cast<long>(c.z)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SelectRange, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SelectRange, RefusesWithoutALongBlock) {
    const char* msg = "Запись не похожа на этот текст: совпадений не нашлось.";
    // Many shared runs of three, none of four.
    Tokens R = words("дом лес река x1 гора сад мост x2 луг пруд холм x3 дом лес река");
    Tokens H = words("дом лес река q1 гора сад мост q2 луг пруд холм q3 гора сад мост");
    std::vector<int> E(R.size(), 0);
    // An empty recording has no blocks at all and must end in the same refusal as one with short
    // runs.
    for (const Tokens& h : {H, Tokens{}}) {
        try {
            select_range(R, E, h);
            // Reached only when nothing was thrown; without it a missing refusal would pass
            // unnoticed.
            ADD_FAILURE() << "no refusal";
        } catch (const UserError& e) {
            EXPECT_STREQ(e.what(), msg);
        }
    }
}

TEST(SelectRange, StartIsAbsoluteInALongBook) {
    // A faithful reading of the middle of a generated book whose frequent
    // short words keep all their positions in the block search.
    testing::Rng rng(5);
    testing::Book b = testing::make_book({.tokens = 4000, .vocab = 300, .optional = 0, .foreign = 0}, rng);
    testing::Recording rec = testing::read_book(
        b, {.from = 120, .to = 200, .misread = 0, .retake_every = 0, .skip_sentence = 0, .join = 0, .split = 0, .extra = 0},
        rng);
    const size_t first = b.sentence[120], last = b.sentence[200];
    // With all error rates at 0 the reading must equal the book from sentence 120 up to the start
    // of sentence 200. The expectations below rest on this, so the test stops here if it fails.
    ASSERT_EQ(rec.H, Tokens(b.R.begin() + static_cast<long>(first), b.R.begin() + static_cast<long>(last)));
    Range got = select_range(b.R, b.En, rec.H);
    EXPECT_EQ(got.a + got.R.size(), last);
    // Both positions are unsigned, so this has to hold before the subtraction on the next line
    // means anything.
    ASSERT_LE(got.a, first);
    ASSERT_LE(first - got.a, 8u);
    // Only the heading step moves before the reading, over tokens heard first.
    Tokens head(rec.H.begin(), rec.H.begin() + 12);
    // Does nothing when the stretch starts exactly at the reading. Otherwise each extra token in
    // front must be among the first 12 heard, the same number select_range() looks at.
    for (size_t k = got.a; k < first; ++k) EXPECT_NE(std::find(head.begin(), head.end(), b.R[k]), head.end());
    EXPECT_TRUE(std::equal(got.R.begin(), got.R.end(), b.R.begin() + static_cast<long>(got.a)));
    EXPECT_TRUE(std::equal(got.E.begin(), got.E.end(), b.En.begin() + static_cast<long>(got.a)));
}

}  // namespace
}  // namespace slv::align
