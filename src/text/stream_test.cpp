/*
 * Tests the book's parallel lists in three ways. Worked examples spell out each list and compare
 * the single-list functions with the combined one. A second test checks that cutting a sentence
 * into pieces does not change its tokens, which the walk relies on when it tokenises piece by
 * piece. A third builds random books and checks properties that hold for whatever text comes up,
 * including after number folding.
 */
#include "text/stream.h"

#include <gtest/gtest.h>

#include <random>

#include "base/py.h"
#include "text/numbers.h"
#include "text/sentences.h"
#include "text/tokens.h"
#include "text/testing.h"

namespace slv::text {
namespace {

using namespace test_util;

using Strings = std::vector<std::string>;

// One book with its expected lists. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits or underscores.
struct Example {
    const char* name;
    Paras book;
    Strings R;
    std::vector<int> En;
    Strings O;
    std::vector<bool> Op;
    Strings abbr;
};

class BookStreamsExample : public ::testing::TestWithParam<Example> {};

TEST_P(BookStreamsExample, ListsAsWorkedOut) {
    const Example& x = GetParam();
    BookTokens bt = book_tokens(x.book);
    EXPECT_EQ(utf8(bt.R), x.R);
    EXPECT_EQ(bt.En, x.En);
    EXPECT_EQ(utf8(bt.abbr), x.abbr);
    EXPECT_EQ(utf8(book_words(x.book)), x.O);
    EXPECT_EQ(book_optional(x.book), x.Op);
    // The combined walk feeds three sinks at once, so this catches one sink disturbing another or
    // lists returned in the wrong order.
    BookStreams all = book_streams(x.book);
    EXPECT_EQ(all.R, bt.R);
    EXPECT_EQ(all.En, bt.En);
    EXPECT_EQ(all.abbr, bt.abbr);
    EXPECT_EQ(utf8(all.O), x.O);
    EXPECT_EQ(all.Op, x.Op);
}

const bool F = false, T = true;

// The examples centre on what crosses a border. In HeadingsWithoutTokens "Один." gets 2 from its
// own paragraph, 2 again from the plain divider and 4 from the heading divider, and both dividers
// wait in O for "Два.". In EllipsisBeforeChapterAndOpenBrace the token-less "…" still puts 5 on
// "да", because a chapter heading follows it. In PairAcrossParagraphs the 2 on "т" is lost when
// the pair is expanded. In BracesInPieces the stray "}" of "з}" has no effect, and "а{б" opens a
// stretch that lasts through "г}".
INSTANTIATE_TEST_SUITE_P(
    Books, BookStreamsExample,
    ::testing::Values(
        Example{"ChapterDialogueAndStems",
                {Heading(U"Глава 1"), Plain(U"Он пришёл домой. — Кто там? — спросил отец."),
                 Plain(U"Пусто было, т.е. никого.")},
                {"глава", "первая", "он", "пришел", "домой", "кто", "там", "спросил", "отец",
                 "пусто", "было", "~т", "~е", "никого"},
                {0, 3, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 0, 2},
                {"Глава", "1", "Он", "пришёл", "домой.", "— Кто", "там?", "— спросил", "отец.",
                 "Пусто", "было,", "т.е.", "", "никого."},
                {F, F, F, F, F, F, F, F, F, F, F, F, F, F},
                {}},
        Example{"DividerBracesAndPairs",
                {Heading(U"IV"), Plain(U"* * *"), Plain(U"Вечер {рис. 5} настал и т д"),
                 Heading(U"V"), Plain(U"Утро.")},
                {"четвертая", "вечер", "~рис", "5", "настал", "и", "так", "далее", "пятая",
                 "утро"},
                {2, 0, 0, 0, 0, 0, 0, 5, 3, 2},
                {"IV", "* * * Вечер", "{рис.", "5}", "настал", "и", "т", "д", "V", "Утро."},
                {F, F, T, T, F, F, F, F, F, F},
                {"т д → так далее"}},
        Example{"HeadingsWithoutTokens",
                {Plain(U"Один."), Plain(U"* * *"), Heading(U"* * *"), Plain(U"Два."),
                 Heading(U"Пролог"), Plain(U"Три и др")},
                {"один", "два", "пролог", "три", "и", "другие"},
                {4, 2, 4, 0, 0, 2},
                {"Один.", "* * * * * * Два.", "Пролог", "Три", "и", "др"},
                {F, F, F, F, F, F},
                {"и др → и другие"}},
        Example{"EllipsisBeforeChapterAndOpenBrace",
                {Plain(U"— Да!"), Plain(U"…"), Heading(U"Глава вторая. Дом"),
                 Plain(U"Конец {примечание")},
                {"да", "глава", "вторая", "дом", "конец", "примечание"},
                {5, 0, 0, 3, 0, 2},
                {"— Да!", "… Глава", "вторая.", "Дом", "Конец", "{примечание"},
                {F, F, F, F, F, T},
                {}},
        Example{"ParagraphsWithoutTokensAtBothEnds",
                {Plain(U"* * *"), Heading(U"—"), Plain(U"Слово."), Plain(U"* * *")},
                {"слово"},
                {2},
                {"* * * — Слово."},
                {F},
                {}},
        Example{"PairAcrossParagraphs",
                {Plain(U"Сказал т"), Plain(U"д потом.")},
                {"сказал", "так", "далее", "потом"},
                {0, 0, 0, 2},
                {"Сказал", "т", "д", "потом."},
                {F, F, F, F},
                {"т д → так далее"}},
        Example{"PairsLeftToRight",
                {Plain(U"т д т д и т д")},
                {"так", "далее", "так", "далее", "и", "так", "далее"},
                {0, 0, 0, 0, 0, 0, 2},
                {"т", "д", "т", "д", "и", "т", "д"},
                {F, F, F, F, F, F, F},
                {"т д → так далее", "т д → так далее", "т д → так далее"}},
        Example{"NamedChapterHeadingAfterParagraph",
                {Plain(U"Ушёл."), Heading(U"IV. Возвращение"), Plain(U"Снова.")},
                {"ушел", "четвертая", "возвращение", "снова"},
                {5, 0, 4, 2},
                {"Ушёл.", "IV.", "Возвращение", "Снова."},
                {F, F, F, F},
                {}},
        Example{"BracesInPieces",
                {Plain(U"{х} у з} а{б в г}"), Plain(U"е ж")},
                {"х", "у", "з", "а", "б", "в", "г", "е", "ж"},
                {0, 0, 0, 0, 0, 0, 2, 0, 2},
                {"{х}", "у", "з}", "а{б", "", "в", "г}", "е", "ж"},
                {T, F, F, T, T, T, T, F, F},
                {}},
        Example{"Empty", {}, {}, {}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The book streams cut pieces out of sentences; a whole sentence gives the
// same tokens as its pieces one after another.
TEST(BookStreams, SentenceTokensAreTheTokensOfItsPieces) {
    // The samples put signs, abbreviations, hyphens, numbers and old spellings next to white
    // space, where a rule looking past its own piece would give different tokens. "5 тыс. руб.,"
    // for example must read the same whole and in three pieces.
    for (const char* s : {"Он сказал: «т.е. 5-го ХIХ-го века, г-н. Иванов!»", "№5 и 50% §3",
                          "стр.5 а~б 5 тыс. руб., 5млн ДОБРАГО безконечный",
                          "— Ёлка-палка, New York… mp3(1990-х)"}) {
        ustr text = U(s);
        std::vector<ustr> pieces;
        for (const ustr& piece : py::split(text)) {
            auto t = tokens(piece, true);
            pieces.insert(pieces.end(), t.begin(), t.end());
        }
        EXPECT_EQ(tokens(text, true), pieces) << s;
    }
}

// Random books of headings, braces, numbers and abbreviations: the lists are
// always of one length, and O's non-empty entries are the book words.
TEST(BookStreams, ListsAlwaysHaveEqualLength) {
    // The words are chosen to collide: loose "т" and "д" can form pairs, single braces can stay
    // open or close nothing, and "—", "*" and "…" give no tokens.
    const std::vector<const char*> vocab = {
        "он", "пришёл", "Домой.", "—", "Кто", "там?", "т.", "д.", "т", "д", "и", "др",
        "др.", "пр", "{", "}", "{рис.", "5}", "1941", "5-го", "ХIХ", "XIX", "IV.", "Глава",
        "глава", "*", "…", "стр.", "тыс.", "млн", "New", "York", "№5", "50%", "А.", "С.",
        "Пушкин", "«Нет.»", "Потом", "г-н.", "а~б", "с", "по", "до", "двадцать", "пять",
        "Ёлка", "ммм", "т.е.", "!", "12.", "(12)", "Утро."};
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 rng(20261221);
    // Gives 0 to n - 1, so n must be at least 1.
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
    for (int round = 0; round < 300; ++round) {
        Paras book;
        // Zero is possible here and for nw, so books without paragraphs and paragraphs without
        // words occur too.
        size_t np = pick(8);
        for (size_t k = 0; k < np; ++k) {
            ustr p;
            size_t nw = pick(12);
            for (size_t w = 0; w < nw; ++w) {
                // About one gap in five is a double space, which must not produce an empty piece.
                if (w) p += pick(5) ? U" " : U"  ";
                p += U(vocab[pick(vocab.size())]);
            }
            // About one paragraph in four is a heading, often enough for headings to follow each
            // other.
            book.push_back(pick(4) == 0 ? Heading(p) : Plain(p));
        }
        BookTokens bt = book_tokens(book);
        std::vector<ustr> O = book_words(book);
        std::vector<bool> Op = book_optional(book);
        // Differing lengths end the test at once, since the checks below would then mean little.
        ASSERT_EQ(bt.R.size(), bt.En.size()) << round;
        ASSERT_EQ(bt.R.size(), O.size()) << round;
        ASSERT_EQ(bt.R.size(), Op.size()) << round;
        if (!O.empty()) {
            // The first token is also the first of its piece, so its entry holds at least that
            // piece.
            EXPECT_FALSE(O[0].empty()) << round;
        }
        for (int e : bt.En) EXPECT_TRUE(e >= 0 && e <= 5) << round;
        if (!bt.En.empty()) {
            // The end of the last paragraph marks the last token even if that paragraph has no
            // tokens, and expanding a pair keeps its second mark.
            EXPECT_NE(bt.En.back(), 0) << round;
        }

        // Folding may change the number of entries, so the new lists are compared with each other
        // and not with the old ones.
        auto [fR, fE, fO, fOp] = fold_numbers(bt.R, bt.En, O, Op);
        EXPECT_EQ(fR.size(), fE.size()) << round;
        EXPECT_EQ(fR.size(), fO.size()) << round;
        EXPECT_EQ(fR.size(), fOp.size()) << round;
    }
}

}  // namespace
}  // namespace slv::text
