/*
 * Feeds short RTF sources to _rtf_text and compares the text, then checks through read_rtf how
 * that text is split into paragraphs. The table covers code pages, Unicode escapes and their
 * fallbacks, skipped groups and control words. Raw strings keep the backslashes readable, while
 * sources with real line breaks use ordinary literals.
 */
#include "book/rtf.h"

#include <gtest/gtest.h>

#include "support/support.h"

namespace slv::book {

TEST(Rtf, TextOfDocuments) {
    ustr pair = U"x";
    pair[0] = 0xD83D;
    pair.push_back(0xDE00);
    struct Case { std::string rtf; ustr text; } cases[] = {
        {R"({\rtf1 \'cf\'f0\'e8})", U"При"},
        {R"({\rtf1\ansi\ansicpg1252 \'cf\'f0\'e8})", U"Ïðè"},
        {R"({\rtf1 a\'98b})", U"ab"},                     // undefined in Windows-1251
        {R"({\rtf1\ansicpg99999 a\'cfb})", U"ab"},        // unknown code page
        {R"({\rtf1 \u1055?x \u1055 y \u-3913?})", U"Пx П y \uF0B7"},
        {R"({\rtf1 \u-10179?\u-8704?})", pair},           // two UTF-16 units, joined later
        {R"({\rtf1 one\par two\line three\pard four})", U"one\ntwo\nthreefour"},
        {R"({\rtf1 word\tab next})", U"wordnext"},
        {"{\\rtf1{\\*\\generator Writer;}{\\fonttbl{\\f0 Times;}{\\f1 Arial;}}Text}", U"Text"},
        {"{\\rtf1{\\stylesheet{\\s0{\\*\\keycode x} Normal;}}Body}", U"Body"},
        // Destinations nested deeper, as LibreOffice's list table, go whole.
        {"{\\rtf1{\\*\\listtable{\\list{\\listlevel{\\leveltext \\'02\\'00.;}{\\levelnumbers\\'01;}}}}Chapter}",
         U"Chapter"},
        {"{\\rtf1{\\*\\x a\\}b}c}", U"c"},
        {R"({\rtf1 a\{b\}c\\d {e} f})", U"a{b}c\\d e f"},
        {"{\\rtf1 line\r\nend\\~x\\-y}", U"lineend~x-y"},
        // The fallback after a Unicode escape is skipped, \ucN of them.
        {R"({\rtf1 \u8212\'97 x})", U"— x"},
        {R"({\rtf1\uc1 \u1055\'3f\u1088\'3f})", U"Пр"},
        {R"({\rtf1\uc0 \u1055\'cf})", U"ПП"},
        {R"({\rtf1\uc2 \u1055\'cf\'cf\'cf})", U"ПП"},
        {R"({\rtf1 \u1055?\'cf})", U"ПП"},               // "?" was the fallback already
        {R"({\rtf1 Text{\footnote \pard Note}more})", U"TextNotemore"},
        {"", U""},
    };
    for (auto& c : cases) EXPECT_EQ(_rtf_text(c.rtf), c.text) << c.rtf;
}

TEST(Rtf, ParagraphsAreCleanedAndNonEmpty) {
    test::TempDir d;
    test::write_text(d / "b.rtf", "{\\rtf1\\ansi\\ansicpg1251 \\par  \\'cf\\'f0\\'e8\\~\\'e2\\'e5\\'f2 \\par\\par  \\u1044? \\u1072?   \\par}");
    text::Paras want = {text::Plain(U"При~вет"), text::Plain(U"Д а")};
    EXPECT_EQ(read_rtf(d / "b.rtf"), want);
    test::write_text(d / "e.rtf", "");
    EXPECT_TRUE(read_rtf(d / "e.rtf").empty());
}

}  // namespace slv::book
