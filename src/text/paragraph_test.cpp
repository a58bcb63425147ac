/*
 * Checks that paragraph kinds survive a change of text, that old spellings are modernised, and
 * that the two number patterns accept and refuse the right texts.
 */
#include "text/paragraph.h"

#include <gtest/gtest.h>

namespace slv::text {
namespace {

// The outer spaces are part of the check: building a heading must not trim its text.
TEST(Paragraph, HeadingKeepsTextAndKind) {
    Para h = Heading(U"  Глава 1 ");
    EXPECT_TRUE(h.is_heading());
    EXPECT_EQ(h.text, U"  Глава 1 ");
    EXPECT_TRUE(h.with_text(U"x").is_heading());
    EXPECT_FALSE(Plain(U"x").with_text(U"y").is_heading());
    EXPECT_NE(Heading(U"x"), Plain(U"x"));
}

// Near misses sit beside the changes: "аго" lacks the two letters needed before the ending, "нея"
// is not the whole word "ея", and capitals stay because the tables hold lower case only.
TEST(OldSpelling, Words) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"ѳома", "фома"},
        {"лѣсъ", "лес"},
        {"мiръ", "мир"},
        {"мiр", "мир"},
        {"объём", "объём"},
        {"новаго", "нового"},
        {"синяго моря", "синего моря"},
        {"аго", "аго"},
        {"новыя", "новые"},
        {"русския", "русские"},
        {"магия", "магие"},
        {"ея", "ее"},
        {"нея", "нея"},
        {"разсказ", "рассказ"},
        {"безпокойство", "беспокойство"},
        {"черезчур", "чересчур"},
        {"из книги", "из книги"},
        {"xiv хiх ii iii civil", "xiv хiх ii iii civil"},
        {"Ѣ І", "Ѣ І"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(to_utf8(old_spelling(U(c.in))), c.out) << c.in;
}

TEST(Patterns, BareNumbers) {
    for (const char* s : {"IV", "XII.", "12", "1, 2", "III. IV.", "VV", "IIII", "Х"})
        EXPECT_TRUE(BARE().fullmatch(U(s))) << s;
    // Too many digits, a Cyrillic letter that looks like C, lower case, trailing words and empty
    // text all fail.
    for (const char* s : {"1234", "С", "iv", "IV глава", ""})
        EXPECT_FALSE(BARE().fullmatch(U(s))) << s;
}

TEST(Patterns, ContentsLeader) {
    for (const char* s : {"Глава первая ........ 5", "Глава вторая …… 17", "Эпилог. . . 203",
                          "Ну.... 5 минут прошло"})
        EXPECT_TRUE(TOC().search(U(s))) << s;
    // Three full stops are too few for a leader, and a page number has at most four digits.
    for (const char* s : {"Глава ... 5", "........ 5а", "........ 12345", "Глава 5"})
        EXPECT_FALSE(TOC().search(U(s))) << s;
}

}  // namespace
}  // namespace slv::text
