/*
 * Checks number recognition, the folding of tokens with their parallel lists, and the ordinal
 * readings with their alias table. Inputs are written as spaced text and split into tokens, and
 * token results are turned back into a line for comparison. The last test ties the alias table to
 * number_words, since a reading missing from the table would have no spoken forms.
 */
#include "text/numbers.h"

#include <gtest/gtest.h>

#include "base/py.h"
#include "text/consts.h"
#include "text/testing.h"

namespace slv::text {
namespace {

using namespace test_util;

std::vector<ustr> words(const char* s) { return py::split(U(s)); }

// The accepted words include case forms, ordinals and plain digits.
TEST(IsNum, NumberWordsAndDigits) {
    for (const char* t : {"полтора", "тысячи", "третьем", "третьей", "0", "1941", "пяти",
                          "десятое", "двухсот", "сорок", "миллионов", "нулевой", "девяностых"})
        EXPECT_TRUE(is_num(U(t))) << t;
    // The first two are the folding markers; "пятка" and "трета" begin like numbers but have
    // endings outside the pattern.
    for (const char* t : {"иностранное", "число", "дом", "пятка", "сто5", "", "трета"})
        EXPECT_FALSE(is_num(U(t))) << t;
}

// Covers runs, ranges with and without an opening preposition, and incomplete ranges, whose words
// stay while their numbers fold. An existing "число" is no number, so two of them stay two.
TEST(FoldNumbers, TokensOnly) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"иностранное иностранное иностранное", "иностранное"},
        {"двадцать пять", "число"},
        {"2 3", "число"},
        {"с 1941 по 1945 год", "число год"},
        {"от 5 до 10", "число"},
        {"с пяти по десятое", "число"},
        {"со второго по пятый", "число"},
        {"5 до 10", "число"},
        {"до 10", "до число"},
        {"с ним", "с ним"},
        {"с 5 по", "с число по"},
        {"с ним по 5", "с ним по число"},
        {"5 иностранное", "число иностранное"},
        {"иностранное 5", "иностранное число"},
        {"иностранное 5 до 6 иностранное", "иностранное число иностранное"},
        {"число число", "число число"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto [t] = fold_numbers(words(c.in));
        EXPECT_EQ(line(t), c.out) << c.in;
    }
}

// Each element type has its own way of folding, and every folded list must keep one entry per
// folded token.
TEST(FoldNumbers, ParallelListsFoldGroupForGroup) {
    // The element types are given explicitly, since they cannot be deduced from braced lists. The
    // groups are [0, 4) and [4, 5).
    auto [t, e, o, op] = fold_numbers<int, ustr, bool>(
        words("с 5 по 10 страницу"), {0, 0, 0, 0, 1},
        {U"с", U"5", U"по", U"10", U"страницу."}, {false, false, false, false, false});
    EXPECT_EQ(line(t), "число страницу");
    // Plain values take the last of the group: positions 3 and 4 hold 0 and 1.
    EXPECT_EQ(e, (std::vector<int>{0, 1}));
    EXPECT_EQ(o, (std::vector<ustr>{U"с 5 по 10", U"страницу."}));
    EXPECT_EQ(op, (std::vector<bool>{false, false}));

    using Time = std::pair<double, double>;
    // The three foreign tokens make one group, whose time runs from the first start, 1.0, to the
    // last end, 2.0.
    auto [h, times] = fold_numbers<Time>(words("иностранное иностранное иностранное дом"),
                                        {{1.0, 1.2}, {1.3, 1.5}, {1.6, 2.0}, {2.1, 2.4}});
    EXPECT_EQ(line(h), "иностранное дом");
    EXPECT_EQ(times, (std::vector<Time>{{1.0, 2.0}, {2.1, 2.4}}));
}

// An empty value adds no space either, so the joined word is "двадцать" without a trailing blank.
TEST(FoldNumbers, EmptyWordsAreLeftOutOfTheJoinedWord) {
    auto [t, o] = fold_numbers<ustr>(words("двадцать пять лет"), {U"двадцать", U"", U"лет"});
    EXPECT_EQ(o, (std::vector<ustr>{U"двадцать", U"лет"}));
    // A group with nothing but empty values still yields an entry, which keeps the list in step
    // with the tokens.
    auto [t2, o2] = fold_numbers<ustr>(words("дом"), {U""});
    EXPECT_EQ(o2, (std::vector<ustr>{U""}));
}

TEST(FoldNumbers, ListsOfAnotherLengthComeBackEmpty) {
    // The length is compared with the three source tokens, not the two folded ones, so even a list
    // of two is refused.
    auto [t, shorter, longer, none] =
        fold_numbers<int, int, int>(words("1 2 дом"), {0, 1}, {0, 1, 2, 3}, {});
    EXPECT_EQ(line(t), "число дом");
    EXPECT_TRUE(shorter.empty());
    EXPECT_TRUE(longer.empty());
    EXPECT_TRUE(none.empty());
    // Empty tokens with an empty list give empty results.
    auto [e, pe] = fold_numbers<int>({}, {});
    EXPECT_TRUE(e.empty());
    EXPECT_TRUE(pe.empty());
}

// Covers one-word ordinals, tens with a unit, hundreds with a remainder, and the digits given
// outside 1 to 199.
TEST(NumberWords, OrdinalReadings) {
    struct Case {
        long long n;
        const char* out;
    } cases[] = {
        {1, "первая"},        {3, "третья"},            {20, "двадцатая"},
        {21, "двадцать первая"}, {23, "двадцать третья"}, {99, "девяносто девятая"},
        {100, "сотая"},        {101, "сто первая"},      {110, "сто десятая"},
        {125, "сто двадцать пятая"}, {199, "сто девяносто девятая"}, {0, "0"},
        {200, "200"},          {-1, "-1"},
    };
    for (const auto& c : cases) EXPECT_EQ(line(number_words(c.n)), c.out) << c.n;
}

TEST(NumAlias, CanonicalFormsAndTheirSpokenForms) {
    const auto& a = NUM_ALIAS();
    // One key per ordinal stem; two stems with the same canonical form would lower this count.
    EXPECT_EQ(a.size(), 28u);
    // Ten endings, the cardinal "один" and its four extra forms make 15; "третья" below has eight
    // endings and two cardinals.
    EXPECT_EQ(a.at(U"первая"),
              (std::set<ustr>{U"первая", U"первый", U"первой", U"первое", U"первую", U"первого",
                              U"первому", U"первым", U"первом", U"первей", U"один", U"одна",
                              U"одно", U"одного", U"одной"}));
    EXPECT_EQ(a.at(U"третья"),
              (std::set<ustr>{U"третья", U"третий", U"третье", U"третью", U"третьего",
                              U"третьей", U"третьему", U"третьим", U"три", U"трех"}));
    EXPECT_TRUE(a.at(U"сотая").contains(U"сто"));
    EXPECT_TRUE(a.at(U"двадцатая").contains(U"двадцать"));
    // Other forms are values, not keys, so a lookup must start from the canonical form.
    EXPECT_FALSE(a.contains(U"первый"));
    // Every canonical form is what number_words gives for its number.
    for (long long n : {1, 2, 3, 11, 19, 20, 40, 90, 100}) {
        std::vector<ustr> w = number_words(n);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_TRUE(a.contains(w[0])) << n;
    }
}

}  // namespace
}  // namespace slv::text
