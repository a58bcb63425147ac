/*
 * Runs sentence splitting, heading tokens and chapter detection over tables of Russian text with
 * the expected results written out. Inputs and results are converted between UTF-8 and ustr on the
 * way in and out. A failure prints the row's input, and rows share no state, so they can be added
 * or reordered.
 */
#include "text/sentences.h"

#include <gtest/gtest.h>

#include "base/py.h"
#include "text/testing.h"

namespace slv::text {
namespace {

using namespace test_util;

using Strings = std::vector<std::string>;

// Near-identical rows isolate one condition each: "Он ушёл. потом" stays whole because a small
// letter follows, "Он ушёл. 5 раз" because a digit does, and "И т.д. Потом" because the dot
// belongs to an abbreviation. "Это сказал я. Потом" is cut, since "я" counts as a word and not as
// an initial.
TEST(SplitSentences, CutsAtTerminalMarksBeforeACapitalDashOrQuote) {
    struct Case {
        const char* p;
        Strings out;
    } cases[] = {
        {"Он пришёл. Она ушла.", {"Он пришёл.", "Она ушла."}},
        {"Кто? — спросил он.", {"Кто?", "— спросил он."}},
        {"Он сказал: «Нет.» Потом", {"Он сказал: «Нет.»", "Потом"}},
        {"Что?! Да", {"Что?!", "Да"}},
        {"Он сказал: «Да». «Нет», — ответила", {"Он сказал: «Да».", "«Нет», — ответила"}},
        {"Ушёл. \"Кто\"", {"Ушёл.", "\"Кто\""}},
        {"Ушёл. “Кто”", {"Ушёл.", "“Кто”"}},
        {"И т.д. Потом", {"И т.д. Потом"}},
        {"В 1999 г. Он", {"В 1999 г. Он"}},
        {"Цена 5 р. Потом", {"Цена 5 р. Потом"}},
        {"Пушкин А. С. Стихи", {"Пушкин А. С. Стихи"}},
        {"Это сказал я. Потом", {"Это сказал я.", "Потом"}},
        {"Глава 1. Начало", {"Глава 1.", "Начало"}},
        {"Ну... Ладно", {"Ну...", "Ладно"}},
        {"Ну… Ладно", {"Ну…", "Ладно"}},
        {"Монстр. Потом", {"Монстр.", "Потом"}},
        {"Он шёл по просп. Мира", {"Он шёл по просп. Мира"}},
        {"Он г-н. Потом", {"Он г-н. Потом"}},
        {"Ах! Г. Иванов", {"Ах!", "Г. Иванов"}},
        {"He left. The end", {"He left. The end"}},
        {"Он ушёл. потом", {"Он ушёл. потом"}},
        {"Он ушёл. 5 раз", {"Он ушёл. 5 раз"}},
        {"Да. Нет.  ", {"Да.", "Нет.  "}},
        {"  Да. Нет", {"Да.", "Нет"}},
        {"", {""}},
        {"   ", {"   "}},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8(split_sentences(U(c.p))), c.out) << c.p;
}

// The abbreviation test sees the whole paragraph before the dot, not only the
// current sentence, and a long paragraph is split all the way.
TEST(SplitSentences, LongParagraph) {
    ustr p;
    for (int i = 0; i < 2000; ++i) p += U"Он пришёл и т.д. Потом ушёл. ";
    std::vector<ustr> s = split_sentences(p);
    // Each copy gives one cut, after "ушёл.", and none after its inner "т.д.", hence 2000
    // sentences. ASSERT ends the test on a wrong count, before s[0] and s.back() are read.
    ASSERT_EQ(s.size(), 2000u);
    EXPECT_EQ(to_utf8(s[0]), "Он пришёл и т.д. Потом ушёл.");
    EXPECT_EQ(to_utf8(s.back()), "Он пришёл и т.д. Потом ушёл. ");  // the rest is not stripped
}

// An empty expected string means no tokens. "ХIV" begins with a Cyrillic "Х", so it is not read as
// a chapter number and gives a Cyrillic and a foreign token.
TEST(HeadTokens, ChapterNumbersBecomeOrdinals) {
    struct Case {
        const char* piece;
        const char* out;
    } cases[] = {
        {"IV.", "четвертая"},
        {"(12)", "двенадцатая"},
        {"1.", "первая"},
        {"XIX", "девятнадцатая"},
        {"«XXI»:", "двадцать первая"},
        {"0", "0"},
        {"250", "250"},
        {"1234", "1234"},
        {"ХIV", "х иностранное"},
        {"Пролог", "пролог"},
        {"т.д.", "т д"},
        {"—", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(to_utf8(py::join(U" ", head_tokens(U(c.piece)))), c.out) << c.piece;
}

// "Главарь" passes because only the beginning is compared; " Глава 1" fails because leading white
// space is not skipped.
TEST(ChapterHead, TellsChapterOpeningsFromOtherParagraphs) {
    struct Case {
        const char* p;
        bool yes;
    } cases[] = {
        {"Глава первая", true},  {"ГЛАВА 5", true},     {"Главарь", true},
        {"Главы", false},        {" Глава 1", false},   {"IV", true},
        {"IV. Возвращение", true}, {"IV..", true},      {"12", true},
        {"12. Дом", true},       {"(12) Дом", false},   {"1234", false},
        {"Пролог", false},       {"Часть I", false},    {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(chapter_head(U(c.p)), c.yes) << c.p;
}

}  // namespace
}  // namespace slv::text
