#include "text/tokens.h"

#include <gtest/gtest.h>

#include "base/py.h"
#include "text/consts.h"
#include "text/testing.h"

namespace slv::text {
namespace {

using namespace test_util;


struct Case {
    const char* in;
    const char* out;
};

TEST(Tokens, HeardText) {
    const Case cases[] = {
        {"Ёлка", "елка"},
        {"Кто-То", "ктото"},
        {"из-за", "изза"},
        {"Ту-154", "ту 154"},
        {"ммм", "м"},
        {"ааа", "а"},
        {"аа", "а"},
        {"ммм2", "ммм2"},
        {"New York", "иностранное иностранное"},
        {"mp3", "иностранное 3"},
        {"abcабв", "иностранное абв"},
        {"café", "иностранное"},
        {"№5", "номер 5"},
        {"50%", "50 процентов"},
        {"§ 3", "параграф 3"},
        {"т.д.", "т д"},
        {"~абв", "~абв"},
        {"", ""},
        {" ", ""},
        {"—", ""},
        {"…", ""},
        {"...", ""},
        // Old spelling goes through before the word search.
        {"Безконечнаго", "бесконечного"},
        // A hyphen between a letter and a digit, or doubled, stays a separator.
        {"а--б", "а б"},
        // Digits other than ASCII and combining accents only separate.
        {"до\u0301ма", "до ма"},
        {"١٢", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(line(tokens(U(c.in))), c.out) << c.in;
}

TEST(Tokens, BookText) {
    const Case cases[] = {
        {"и т.д.", "и ~т ~д"},
        {"и т д", "и т д"},
        {"и др.", "и ~др"},
        {"5-й", "5"},
        {"5-го", "5"},
        {"1990-х", "1990"},
        {"2-мя", "2"},
        {"5-Й", "5 й"},
        {"10-летний", "10 летний"},
        {"ХIХ век", "19 век"},
        {"XIX век", "иностранное век"},
        {"ХIХ-го", "19 го"},
        {"Х.", "10"},
        {"ХХХХ", "х"},  // no numeral as a whole: left alone
        {"г-н.", "~господ"},
        {"г-жа.", "~господ"},
        {"г-н Иванов", "гн иванов"},
        {"5 тыс. руб.", "5 тысяч ~руб"},
        {"5 млн", "5 миллион"},
        {"3 МЛРД", "3 миллиард"},
        {"тысяча", "тысяча"},
        {"1990 гг.", "1990 ~г"},
        {"XX вв.", "иностранное ~в"},
        {"Стр. 5", "~стр 5"},
        {"А. С. Пушкин", "~а ~с пушкин"},
        {"сказал я.", "сказал я"},
        {"Ё.", "~е"},
        {"Ёж.", "еж"},
        {"Монстр.", "монстр"},
        {"а~б", "а б"},
        {"~абв", "абв"},
        {"№ 5", "номер 5"},
    };
    for (const Case& c : cases) EXPECT_EQ(line(tokens(U(c.in), true)), c.out) << c.in;
}

// Every dotted abbreviation is found whole, whatever shorter entry or single
// letter it begins with, and in any letter case.
TEST(Tokens, EveryDottedAbbreviationIsFoundWhole) {
    for (u32string_view a : ABBR_DOT) {
        ustr low(a);
        ustr expect = U"~" + low;
        if (low == U"тыс") expect = U"тысяч";
        if (low == U"млн") expect = U"миллион";
        if (low == U"млрд") expect = U"миллиард";
        if (low == U"гг" || low == U"вв") expect = U"~" + low.substr(0, 1);
        if (low.starts_with(U"г-")) expect = U"~господ";
        for (const ustr& s : {low, py::upper(low)}) {
            std::vector<ustr> t = tokens(U"на " + s + U". 5", true);
            ASSERT_EQ(t.size(), 3u) << to_utf8(s);
            EXPECT_EQ(t[1], expect) << to_utf8(s);
        }
    }
}

TEST(Tokens, AbbreviationNeedsItsDotAndNoLetterBefore) {
    const Case cases[] = {
        {"см 5", "см 5"},        // no dot
        {"5см.", "5см"},         // a digit before it
        {"x-стр.", "иностранное стр"},  // a hyphen before it
        {"просп.", "~просп"},
        {"пр.", "~пр"},
    };
    for (const Case& c : cases) EXPECT_EQ(line(tokens(U(c.in), true)), c.out) << c.in;
}

// PDF and RTF text may hold lone surrogates: they only separate words.
TEST(Tokens, LoneSurrogateSeparates) {
    ustr s = U"Дом";
    s += static_cast<char32_t>(0xD800);
    s += U"т.д.";
    EXPECT_EQ(line(tokens(s)), "дом т д");
    EXPECT_EQ(line(tokens(s, true)), "дом ~т ~д");
}

TEST(BookMarks, KeepsCaseAndText) {
    EXPECT_EQ(to_utf8(book_marks(U"Глава ХIV, т.е. 5-го")), "Глава 14,  ~т  ~е  5");
    EXPECT_EQ(to_utf8(book_marks(U"Без изменений!")), "Без изменений!");
}

TEST(Norm, LowerOldSpellingAndHyphens) {
    EXPECT_EQ(to_utf8(norm(U"Кто-то ЁЖ, из-за-угла, Ту-154 a-b")), "ктото еж, иззаугла, ту-154 a-b");
    EXPECT_EQ(to_utf8(norm(U"ДОБРАГО")), "доброго");
}

TEST(Show, JoinsAndDropsStemMarks) {
    EXPECT_EQ(to_utf8(show({U"~стр", U"5"})), "стр 5");
    EXPECT_EQ(to_utf8(show({})), "");
}

}  // namespace
}  // namespace slv::text
