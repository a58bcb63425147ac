/*
 * Pins the behaviour of each clean-up step with small tables of paragraphs and expected results.
 * Steps that handle one paragraph are called on a single Plain or Heading, and list steps get
 * hand-made or generated books. Rows that must stay unchanged matter as much as the others, since
 * they mark the limits of the patterns and thresholds. Changing a limit in the steps therefore
 * means changing the rows on both sides of it.
 */
#include "book/steps.h"

#include <gtest/gtest.h>

#include "base/py.h"

namespace slv::book {
namespace {

using text::Heading;
using text::Plain;

TEST(FixUnicode, JoinsHalvesAndDropsStrays) {
    Para plain = Plain(U"текст \uFFFD");
    // Without a surrogate the replacement character stays; the later case with a stray half loses
    // it.
    EXPECT_EQ(fix_unicode(plain), plain);
    EXPECT_EQ(fix_unicode(Plain(ustr(U"a") + char32_t(0xD83D) + char32_t(0xDE00) + U"b")), Plain(U"a\U0001F600b"));
    // A low half with no high half before it and a high half at the end are both unpaired.
    EXPECT_EQ(fix_unicode(Plain(ustr(U"ab") + char32_t(0xDC00) + U"cd" + char32_t(0xD800))), Plain(U"abcd"));
    EXPECT_EQ(fix_unicode(Plain(ustr(U"\uFFFDa") + char32_t(0xD800))), Plain(U"a"));
    // Replacing the text must keep the heading flag.
    EXPECT_EQ(fix_unicode(Heading(ustr(U"Г ") + char32_t(0xD83D) + char32_t(0xDE00))), Heading(U"Г \U0001F600"));
}

TEST(ScriptMarks, NotesAddressesAndHints) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"Он вошёл в замок (зАмок) и сел.", "Он вошёл в замок и сел."},
        {"на дом (на дОм) смотрел", "на дом смотрел"},
        {"Замок (зАмок) стоял", "замок стоял"},
        {"Текст[1] и [прим. ред.] и []конец", "Текст и и конец"},
        {"a [12345678901234567890123456789012345678901] b", "a [12345678901234567890123456789012345678901] b"},
        {"a [1\n2] b", "a [1\n2] b"},
        {"Смотрите https://example.com/x. Или www.site.ru дальше", "Смотрите Или дальше"},
        {"город (столица) и (ГУМ) и (дОм 5) и (дОм, дом)", "город (столица) и (ГУМ) и (дОм 5) и (дОм, дом)"},
        {"старый замок (зАмок старый)", "старый замок (зАмок старый)"},
        {"(зАмок) стоял", "замок стоял"},
        {"замок (зАмок)(зАмок) стоял", "замокзамок стоял"},
        {"мой замок (мОй зАмок стАрый)", "мой замок старый"},
        {"большой замок — (зАмок) стоял", "большой замок стоял"},
        {"  два  пробела\tи\tтаб  ", "два пробела\tи\tтаб"},
        {"[1]", ""},
    };
    // The bracketed number has 41 digits, one over the limit for a note. In "замок (зАмок)(зАмок)"
    // the second hint has no words left before it, so it is added rather than substituted. "(зАмок
    // старый)" stays because its second word is long and unstressed.
    for (const auto& c : cases)
        EXPECT_EQ(to_utf8(script_marks(Plain(U(c.in))).text), c.out) << c.in;
    // A heading remains a heading, and the gap left by the address closes to one space.
    EXPECT_EQ(script_marks(Heading(U"Глава www.x.ru 1")), Heading(U"Глава 1"));
}

TEST(Captions, BecomeOptional) {
    for (const char* s : {"Рис. 5. Общий вид двигателя", "Рисунок 3 — Схема сборки", "Таблица 2: Итоги",
                          "Фото 1 Автор", "Рис. Общий вид", "Илл.12а подпись"})
        EXPECT_EQ(captions(Plain(U(s))), Plain(U"{" + U(s) + U"}")) << s;
    // These miss by one condition each: a small first letter, a full word without a number, no
    // text after the label, and braces already present.
    for (const char* s : {"рис. 5 общий вид", "Фото: автор", "Таблица 2", "Рис. 1 {Сноска: x} y"})
        EXPECT_EQ(captions(Plain(U(s))), Plain(U(s))) << s;
    EXPECT_EQ(captions(Heading(U"Рис. 5. Вид")), Heading(U"Рис. 5. Вид"));
    // "Рис. 1 " is 7 characters, and 7 + 293 = 300, the longest caption accepted; one more letter
    // leaves the paragraph plain.
    ustr at300 = U"Рис. 1 " + ustr(293, U'а');
    ASSERT_EQ(at300.size(), 300u);
    EXPECT_EQ(captions(Plain(at300)).text.front(), U'{');
    EXPECT_EQ(captions(Plain(at300 + U"а")), Plain(at300 + U"а"));
}

// Makes a numbered heading and a body for each section, so section i has its heading at index 2 *
// (i - 1). The closing plain " 12 " imitates a stray number that is not a heading; it also adds
// one word to the last section.
Paras numbered_book(size_t sections, size_t words) {
    Paras ps;
    ustr body;
    for (size_t w = 0; w < words; ++w) body += U"слово ";
    for (size_t i = 1; i <= sections; ++i) {
        ps.push_back(Heading(U(std::to_string(i) + ".")));
        ps.push_back(Plain(body));
    }
    ps.push_back(Plain(U" 12 "));
    return ps;
}

TEST(Stanzas, BareNumbersOfShortSectionsBecomeOptional) {
    // Nine numbers are one short of the ten needed, however short the sections are.
    Paras nine = numbered_book(9, 50);
    EXPECT_EQ(stanzas(nine), nine);
    // Nine sections have 120 words and the last 121, so the median is exactly 120, the first value
    // that leaves the book alone.
    Paras long_ones = numbered_book(10, 120);
    EXPECT_EQ(stanzas(long_ones), long_ones);
    Paras ten = numbered_book(10, 50);
    Paras out = stanzas(ten);
    ASSERT_EQ(out.size(), ten.size());
    EXPECT_EQ(out[0], Plain(U"{1.}"));
    EXPECT_EQ(out[18], Plain(U"{10.}"));
    EXPECT_EQ(out[1], ten[1]);
    // The plain number is wrapped too, and loses its outer blanks.
    EXPECT_EQ(out.back(), Plain(U"{12}"));
    // A heading right after the number ends its section: size 0.
    Paras titled = numbered_book(10, 200);
    // Each earlier insertion has made a section three paragraphs long, hence the step of 3. Six of
    // the ten sizes become 0, so both middle values are 0 although the other bodies have at least
    // 200 words.
    for (size_t i = 0; i < 6; ++i) titled.insert(titled.begin() + 1 + 3 * i, Heading(U"Заглавие"));
    EXPECT_EQ(stanzas(titled)[0], Plain(U"{1.}"));
    // Any letters of the set count; XII between blanks loses them; "1, 2" is one number.
    Paras odd = numbered_book(11, 5);
    odd[0] = Heading(U" XII ");
    odd[2] = Heading(U"1, 2");
    odd[4] = Heading(U"IIII");
    Paras o = stanzas(odd);
    EXPECT_EQ(o[0], Plain(U"{XII}"));
    EXPECT_EQ(o[2], Plain(U"{1, 2}"));
    EXPECT_EQ(o[4], Plain(U"{IIII}"));
    // Eleven sections leave ten recognised numbers after this change, so the step still runs and
    // the heading stays only because of its own letter.
    odd[6] = Heading(U"С");  // Cyrillic Es is not a numeral letter
    EXPECT_EQ(stanzas(odd)[6], Heading(U"С"));
}

// Flattens paragraphs to strings, with "# " before headings, so one comparison covers both text
// and flag and failures are readable.
std::vector<std::string> texts(const Paras& ps) {
    std::vector<std::string> out;
    for (const auto& p : ps) out.push_back((p.heading ? "# " : "") + to_utf8(p.text));
    return out;
}

using V = std::vector<std::string>;

TEST(Tidy, ContentsLines) {
    // The first title is wrapped because a contents line follows it. "Содержание" is followed by
    // ordinary text, and the later "Оглавление" is not a heading, so both stay. Three dots do not
    // make a contents line, and a paragraph with braces is not wrapped again.
    Paras in = {Heading(U" ОГЛАВЛЕНИЕ. "), Plain(U"Глава первая ........ 5"), Heading(U"Глава вторая …… 17"),
                Plain(U"Эпилог. . . 203"), Plain(U"Глава ... 5"), Plain(U"........ 5а"),
                Plain(U"{x} ........ 5"), Heading(U"Содержание"), Plain(U"Текст."),
                Plain(U"Ну.... 5 минут прошло"), Plain(U"Оглавление"), Plain(U"Глава 3 ..... 7")};
    EXPECT_EQ(texts(tidy(in)),
              (V{"{ОГЛАВЛЕНИЕ.}", "{Глава первая ........ 5}", "{Глава вторая …… 17}", "{Эпилог. . . 203}",
                 "Глава ... 5", "........ 5а", "{x} ........ 5", "# Содержание", "Текст.",
                 "{Ну.... 5 минут прошло}", "Оглавление", "{Глава 3 ..... 7}"}));
}

TEST(Tidy, BrokenParagraphsJoin) {
    // The optional paragraph comes out after the joined sentence. The Heading "{12}" row shows
    // that it turns plain when a join happens. The rows that do not join each break one condition:
    // a finished sentence, a next piece not starting with a small Russian letter, a heading on
    // either side, too few paragraphs, or text after the closing brace.
    struct Case {
        Paras in;
        V out;
    } cases[] = {
        {{Plain(U"Он шёл по"), Plain(U"{12}"), Plain(U"дороге домой.")}, {"Он шёл по дороге домой.", "{12}"}},
        {{Plain(U"Он шёл по доро-"), Plain(U"{12}"), Plain(U"ге домой.")}, {"Он шёл по дороге домой.", "{12}"}},
        {{Plain(U"Он шёл"), Plain(U"{Рис. 3. Дорога}"), Plain(U"по дороге"), Plain(U"домой.")},
         {"Он шёл по дороге домой.", "{Рис. 3. Дорога}"}},
        {{Plain(U"Текст {Сноска: а} "), Plain(U"{12}"), Plain(U"дальше")}, {"Текст {Сноска: а} дальше", "{12}"}},
        {{Plain(U"Он сказал —"), Plain(U"{12}"), Plain(U"да")}, {"Он сказал — да", "{12}"}},
        {{Plain(U"Он"), Heading(U"{12}"), Plain(U"шёл")}, {"Он шёл", "{12}"}},
        {{Plain(U"Конец."), Plain(U"{12}"), Plain(U"дальше")}, {"Конец.", "{12}", "дальше"}},
        {{Plain(U"Он «так»"), Plain(U"{12}"), Plain(U"дальше")}, {"Он «так»", "{12}", "дальше"}},
        {{Plain(U"Итак:"), Plain(U"{12}"), Plain(U"дальше")}, {"Итак:", "{12}", "дальше"}},
        {{Plain(U"Он шёл"), Plain(U"{12}"), Plain(U"Дальше")}, {"Он шёл", "{12}", "Дальше"}},
        {{Plain(U"Он шёл"), Plain(U"{12}"), Plain(U"5 раз")}, {"Он шёл", "{12}", "5 раз"}},
        {{Plain(U"Он шёл"), Plain(U"{12}"), Plain(U"go")}, {"Он шёл", "{12}", "go"}},
        {{Plain(U"Он шёл"), Plain(U"{12}"), Plain(U"— да")}, {"Он шёл", "{12}", "— да"}},
        {{Heading(U"Глава 1"), Plain(U"{12}"), Plain(U"дальше")}, {"# Глава 1", "{12}", "дальше"}},
        {{Plain(U"Он шёл"), Plain(U"{12}"), Heading(U"глава")}, {"Он шёл", "{12}", "# глава"}},
        {{Plain(U"{12}"), Plain(U"дальше")}, {"{12}", "дальше"}},
        {{Plain(U"Он шёл"), Plain(U"{12} x"), Plain(U"дальше")}, {"Он шёл", "{12} x", "дальше"}},
    };
    for (const auto& c : cases) EXPECT_EQ(texts(tidy(c.in)), c.out) << texts(c.in)[0];
    // A small letter follows, but the middle paragraph has no braces, so nothing moves.
    Paras plain = {Plain(U"а"), Heading(U"Б"), Plain(U"в")};
    EXPECT_EQ(tidy(plain), plain);
}

TEST(HeadingLine, Table) {
    struct Case {
        const char* s;
        bool want;
    } cases[] = {
        {"Глава 1", true}, {"ГЛАВА ПЕРВАЯ.", true}, {"Часть вторая", true}, {"Книга 2", true},
        {"Том III", true}, {"Ночь 5", true}, {"Действие 1", true}, {"Явление 4", true},
        {"Глава 1-я", true}, {"  Глава 3 ", true}, {"\u00A0Глава 3\u00A0", true},
        {"Глава", false}, {"Глава 1. Начало", false}, {"Глава 1 — Начало", false},
        {"Пролог", true}, {"ЭПИЛОГ.", true}, {"Предисловие", true}, {"Послесловие", true},
        {"Пролог к роману", false},
        {"IV", true}, {"IV.", true}, {"XII Возвращение домой", true},
        {"XII Один два три четыре пять шесть семь восемь", true},
        {"XII Один два три четыре пять шесть семь восемь девять", false},
        {"XII Возвращение домой.", false}, {"XII Кто там?", false}, {"XII Итак…", false},
        {"I", true}, {"V", true}, {"X", true}, {"L", true}, {"C", true},
        {"I went home", true}, {"I went home.", false},
        {"iv", false}, {"IIII", false}, {"IC", false}, {"XXXX", false}, {"\u0425II", false},
        {"MC", false}, {"D", false}, {"XII Первая\nвторая", false}, {"", false}, {"Просто текст", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_heading_line(U(c.s)), c.want) << c.s;
}

}  // namespace
}  // namespace slv::book
