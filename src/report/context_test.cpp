/*
 * Pins down the excerpt lines word for word, first for given book positions and then for times
 * that must be mapped to a position. Each case builds a small State with book words and, for the
 * time cases, heard tokens, and compares the whole line, so a shift of one word on either side
 * fails. An underscore in a book string stands for a position with an empty entry.
 */
#include "report/context.h"

#include <gtest/gtest.h>

#include "report/testing.h"

namespace slv::report {
namespace {

using test_util::State;

// Twenty words at positions 0 to 19, so with nine words a side both ends of the book can cut the
// context short.
const char* NOUNS = "кот пёс дом лес сад мост дуб луг пруд холм поле река гора овраг берег камень тропа ветер дождь снег";

TEST(Line, ContextWordsAroundTheMark) {
    State run;
    run.book(NOUNS);
    View v = run.view();
    EXPECT_EQ(to_utf8(line(v, 0, 0)), "⟦кот⟧ пёс дом лес сад мост дуб луг пруд холм");
    EXPECT_EQ(to_utf8(line(v, 10, 11)), "пёс дом лес сад мост дуб луг пруд холм ⟦поле река⟧ гора овраг берег камень тропа ветер дождь снег");
    EXPECT_EQ(to_utf8(line(v, 19, 19, 2)), "ветер дождь ⟦снег⟧");

    // O keeps capitals and punctuation while R holds the bare tokens, which is why clearing O
    // changes the shown text.
    State three;
    three.book("Раз, два три.");
    EXPECT_EQ(to_utf8(line(three.view(), 1, 1)), "Раз, ⟦два⟧ три.");
    EXPECT_EQ(to_utf8(line(three.view(), 1, 1, 9, U"ну")), "Раз, два ⟦ну⟧ три.");
    // Without book words the tokens are shown.
    three.O.clear();
    EXPECT_EQ(to_utf8(line(three.view(), 1, 1)), "раз ⟦два⟧ три");
}

TEST(Line, WordsOfSeveralTokensAndEmptyEntries) {
    State run;
    // The hyphenated word stands at 5 with empty entries at 6 and 7; a mark on any of the three
    // must show the whole word once.
    run.book("кот пёс дом лес сад Ростов-на-Дону _ _ мост дуб");
    View v = run.view();
    const char* want = "кот пёс дом лес сад ⟦Ростов-на-Дону⟧ мост дуб";
    EXPECT_EQ(to_utf8(line(v, 7, 7)), want);
    EXPECT_EQ(to_utf8(line(v, 6, 6)), want);
    EXPECT_EQ(to_utf8(line(v, 5, 7)), want);

    // An empty entry at position 0 has no word before it to move back to, so the mark stays empty.
    State inside;
    inside.book("пёс дом");
    inside.O.insert(inside.O.begin(), U"");
    inside.R.insert(inside.R.begin(), U"кот");
    inside.En.insert(inside.En.begin(), 0);
    EXPECT_EQ(to_utf8(line(inside.view(), 0, 0)), "⟦⟧ пёс дом");

    // Only the 18 positions in front are looked at: five words there.
    State sparse;
    // "луг" stands at 20, so the window covers positions 2 to 19 and "кот" and "пёс" at 0 and 1
    // fall just outside.
    sparse.book("кот пёс _ _ _ _ _ _ _ _ _ _ _ _ _ дом лес сад мост дуб луг");
    EXPECT_EQ(to_utf8(line(sparse.view(), 20, 20)), "дом лес сад мост дуб ⟦луг⟧");
}

TEST(LineAt, NearestMappedToken) {
    // "лес" stands 3 before and 3 after position 10; "снег" 8 after it.
    State run;
    run.book("кот пёс дом лес сад мост дуб лес пруд холм поле река гора лес берег камень тропа ветер снег");
    // The token at 0.5 reads no book word and must be passed over. Time 2.0 lies exactly between
    // the tokens at 1.0 and 3.0, which tests the tie.
    run.hear(-1, 0.5, 0.7).hear(2, 1.0, 1.4).hear(10, 3.0, 3.4).hear(11, 5.0, 5.4);
    View v = run.view();
    struct Case {
        const char* what;
        double t;
        const char32_t* word;
        const char32_t* heard;
        const char* want;
    } cases[] = {
        {"the word's first token, nearer side first, earlier side on a tie", 3.0, U"Лес, и", U"",
         "кот пёс дом лес сад мост дуб ⟦лес⟧ пруд холм поле река гора лес берег камень тропа"},
        {"too far: the position itself", 3.0, U"снег", U"ну",
         "пёс дом лес сад мост дуб лес пруд холм ⟦поле⟧ река гора лес берег камень тропа ветер снег"},
        {"punctuation only: no insert", 3.0, U"…", U"ну",
         "пёс дом лес сад мост дуб лес пруд холм ⟦поле⟧ река гора лес берег камень тропа ветер снег"},
        {"both empty", 3.1, U"", U"",
         "пёс дом лес сад мост дуб лес пруд холм ⟦поле⟧ река гора лес берег камень тропа ветер снег"},
        {"heard words after the token that starts at t", 3.0, U"", U"ну вот",
         "дом лес сад мост дуб лес пруд холм поле ⟦ну вот⟧ река гора лес берег камень тропа ветер снег"},
        {"the token starts later: after the word before", 2.9, U"", U"ну",
         "пёс дом лес сад мост дуб лес пруд холм ⟦ну⟧ поле река гора лес берег камень тропа ветер снег"},
        {"equally near: the lower index", 2.0, U"", U"",
         "кот пёс ⟦дом⟧ лес сад мост дуб лес пруд холм поле река"},
    };
    for (const Case& c : cases) EXPECT_EQ(to_utf8(line_at(v, c.t, c.word, c.heard)), c.want) << c.what;

    // The only token starts after 0.5 but reads position 0, so the insert still follows the first
    // word.
    State first;
    first.book("кот пёс дом");
    first.hear(0, 1.0, 1.2);
    EXPECT_EQ(to_utf8(line_at(first.view(), 0.5, U"", U"ну")), "кот ⟦ну⟧ пёс дом");
    State deaf;
    deaf.book("кот пёс");
    deaf.hear(-1, 1.0, 1.2);
    EXPECT_EQ(to_utf8(line_at(deaf.view(), 1.0, U"кот")), "");
}

}  // namespace
}  // namespace slv::report
