/*
 * Checks the conversions in both directions, with weight on broken input: invalid UTF-8 in the
 * three decoding modes, lone surrogates in the three encoding modes, and UTF-16 with unpaired
 * units.
 */
#include "base/utf.h"

#include <gtest/gtest.h>

namespace slv {

TEST(Utf, DecodeModes) {
    struct Case { std::string in; ustr lossy, ignore; bool strict_ok; } cases[] = {
        {"абв", U"абв", U"абв", true},
        {"a\xff" "b", U"a\uFFFD" "b", U"ab", false},
        {"\xe2\x82", U"\uFFFD", U"", false},             // truncated three-byte form: one maximal subpart
        {"\xed\xa0\x80", U"\uFFFD\uFFFD\uFFFD", U"", false},  // encoded surrogate is invalid
        {"\xf0\x9f\x98\x80!", U"\U0001F600!", U"\U0001F600!", true},
        {"\xc0\xaf", U"\uFFFD\uFFFD", U"", false},       // overlong
        {"\xef\xbf\xbd", U"\uFFFD", U"\uFFFD", true},    // a real U+FFFD survives dropping
    };
    for (auto& c : cases) {
        EXPECT_EQ(from_utf8_lossy(c.in), c.lossy) << c.in;
        EXPECT_EQ(from_utf8_ignore(c.in), c.ignore) << c.in;
        // Valid input has nothing to replace, so the strict result must equal the lossy one.
        if (c.strict_ok) EXPECT_EQ(from_utf8(c.in), c.lossy);
        else EXPECT_THROW(from_utf8(c.in), UnicodeError);
    }
}

TEST(Utf, SurrogatesSurviveAndEncodeByMode) {
    ustr s = U"a";
    // Pushed as a number because a string literal may not name a surrogate.
    s.push_back(0xD800);
    EXPECT_EQ(to_utf8(s), "a?");
    EXPECT_EQ(to_utf8_surrogatepass(s), "a\xed\xa0\x80");
    EXPECT_THROW(to_utf8_strict(s), UnicodeError);
    EXPECT_EQ(to_utf8(U"Ёж \U0001F600"), "Ёж \xf0\x9f\x98\x80");
}

TEST(Utf, Utf16PairsJoinLoneUnitsPass) {
    std::u16string u = {u'Ж', 0xD83D, 0xDE00, 0xDC00, u'x', 0xD800};
    ustr want = U"Ж\U0001F600";
    want.push_back(0xDC00);
    want.push_back(U'x');
    want.push_back(0xD800);
    EXPECT_EQ(from_utf16(u), want);
    EXPECT_EQ(to_utf16(want), u);
    // The explicit length keeps the bytes from the zero onwards; the fifth byte, 0x42, has no
    // partner and becomes U+FFFD.
    EXPECT_EQ(from_utf16le(std::string("\x16\x04\x41\x00\x42", 5)), U"ЖA\uFFFD");
    EXPECT_EQ(from_utf16be(std::string("\x04\x16", 2)), U"Ж");
}

}  // namespace slv
