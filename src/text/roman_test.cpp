/*
 * Checks numeral values up to 399 and the texts that must give no value.
 */
#include "text/roman.h"

#include <gtest/gtest.h>

namespace slv::text {
namespace {

TEST(Roman, ValuesOfWellFormedNumerals) {
    struct Case {
        const char* s;
        int v;
    } cases[] = {{"I", 1},   {"IV", 4},   {"IX", 9},   {"XIX.", 19}, {"XL", 40},
                 {"XC", 90}, {"C", 100},  {"CXLIV", 144}, {"CCCXCIX", 399}, {"LXXXVIII", 88}};
    // The assertion comes first because *v needs a value.
    for (const auto& c : cases) {
        auto v = roman(U(c.s));
        ASSERT_TRUE(v.has_value()) << c.s;
        EXPECT_EQ(*v, c.v) << c.s;
    }
}

TEST(Roman, NothingForOtherText) {
    // Includes badly ordered letters, letters outside the set, a Cyrillic lookalike, and stray
    // spaces, stops or line feeds.
    for (const char* s : {"", ".", "IIII", "VX", "IC", "XXXX", "iv", "MCM", "D", "IV..", "Х",
                          " IV", "IV ", "IV\n", "CCCC", "IVI"})
        EXPECT_FALSE(roman(U(s)).has_value()) << s;
}

}  // namespace
}  // namespace slv::text
