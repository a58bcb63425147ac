#include "report/sentences.h"

#include <gtest/gtest.h>

#include "report/testing.h"

namespace slv::report {
namespace {

using test_util::row;
using test_util::State;

// Утром мы ушли. | Лес был тёмный, а тропа узкая. | Дом стоял.
//   0    1  2       3   4    5     6   7     8       9    10
State forest() {
    State run;
    run.book("Утром мы ушли. Лес был тёмный, а тропа узкая. Дом стоял.");
    return run;
}

State forest_read() {
    State run = forest();
    run.hear(0, 0.00, 0.40).hear(1, 0.45, 0.60).hear(2, 0.65, 1.00);
    run.hear(3, 2.00, 2.30).hear(4, 2.35, 2.50).hear(5, 2.55, 3.00).hear(6, 3.10, 3.20);
    run.hear(7, 3.30, 3.70).hear(8, 3.80, 4.20);
    run.hear(9, 5.00, 5.30).hear(10, 5.35, 5.90);
    return run;
}

TEST(Hole, SilenceBeforeTheTokenAtT) {
    State run;
    run.hear(0, 0.0, 1.0).hear(1, 8.2, 8.5).hear(2, 12.5, 12.8).hear(3, 19.3, 19.5).hear(4, 19.3, 19.6);
    View v = run.view();
    struct Case {
        double t;
        const char* note;
    } cases[] = {
        {0.0, ""},               // the first token never has a silence before it
        {8.2, "[тишина 7 с]"},   // 7.2 s
        {8.205, "[тишина 7 с]"}, // within 0.01 s
        {8.21, ""},              // 0.01 s away
        {12.5, "[тишина 4 с]"},  // exactly SKIP_GAP
        {19.3, "[тишина 6 с]"},  // 6.5 s: the tie goes to the even neighbour
        {5.0, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(to_utf8(hole(v, c.t)), c.note) << c.t;

    EXPECT_EQ(to_utf8(gone(v, 8.2, U"в лесу")), "");
    EXPECT_EQ(to_utf8(gone(v, 8.2, U"в тёмном лесу")), "[тишина 7 с]");
    EXPECT_EQ(to_utf8(gone(v, 3.0, U"в тёмном лесу")), "[нет в записи]");
}

TEST(ClauseFrom, LastClauseOfTheSpan) {
    struct Case {
        const char* words;
        int lo, hi, want;
    } cases[] = {
        {"а б в", 1, 1, 1},
        {"а б в", 1, 2, 1},
        {"а б в г", 0, 4, 0},                       // no punctuation
        {"Мы шли долго; потом свернули", 0, 5, 3},  // after the semicolon
        {"Мы шли: _ потом свернули", 0, 5, 3},      // the word after the colon, past an empty entry
        {"Мы шли долго; _ свернули", 3, 5, 3},      // the word in front is never looked for below lo
        // Exactly 12 words after the semicolon: not shortened.
        {"x; a1 a2 a3, a4 a5 a6 a7 a8 a9 a10, a11 a12", 0, 13, 1},
        // 13: the last boundary that leaves at least 5 words (a10, leaves 3).
        {"x; a1 a2 a3, a4 a5 a6 a7 a8 a9 a10, a11 a12 a13", 0, 14, 4},
        // A word that opens with a dash is a boundary too.
        {"a1 a2 a3 a4 a5 a6 a7 a8 —a9 a10 a11 a12 a13 a14", 0, 14, 8},
        // More than 12 words and no boundary: stays.
        {"a1 a2 a3 a4 a5 a6 a7 a8 a9 a10 a11 a12 a13 a14", 0, 14, 0},
    };
    for (const Case& c : cases) {
        State run;
        run.book(c.words);
        EXPECT_EQ(clause_from(run.view(), c.lo, c.hi), c.want) << c.words << " " << c.lo << ".." << c.hi;
    }
}

TEST(Times, LastReadingOfEachShownWord) {
    State run;
    run.O = {U"Он", U"", U"в 1941", U"ушёл"};
    run.R = {U"он", U"он", U"число", U"ушел"};
    run.En = {0, 0, 0, 1};
    run.hear(0, 0.5, 0.75).hear(2, 1.0, 1.5).hear(0, 2.0, 2.25).hear(-1, 3.0, 3.1);
    View v = run.view();
    EXPECT_EQ(to_utf8(times(v, 0, 4, {0, 1, 2, 3})), "2.00-2.25 1.00-1.50 1.00-1.50 -");
    EXPECT_EQ(to_utf8(times(v, 0, 4, {0, 1})), "0.50-0.75 1.00-1.50 1.00-1.50 -");
    EXPECT_EQ(to_utf8(times(v, 2, 2, {0, 1, 2})), "");
}

TEST(GoneSentence, MissedWordInsideAClause) {
    State run = forest();
    run.hear(0, 0.00, 0.40).hear(1, 0.45, 0.60).hear(2, 0.65, 1.00);
    run.hear(3, 2.00, 2.30).hear(4, 2.35, 2.50).hear(5, 2.55, 3.00).hear(6, 3.10, 3.20);
    run.hear(8, 3.80, 4.20).hear(9, 5.00, 5.30).hear(10, 5.35, 5.90);
    View v = run.view();
    // The clause starts after the comma; su is the end of the context's last word.
    EXPECT_EQ(row(gone_sentence(v, 3.80, {7, 7})),
              "3.00|4.60|а ⟦тропа⟧ узкая.|3.00|Лес был тёмный,|3.10-3.20 - 3.80-4.20|2.00-2.30 2.35-2.50 2.55-3.00");
}

TEST(GoneSentence, WholeSentenceMissing) {
    State run = forest();
    run.hear(0, 0.00, 0.40).hear(1, 0.45, 0.60).hear(2, 0.65, 1.00);
    run.hear(3, 2.00, 2.30).hear(8, 3.80, 4.20);
    EXPECT_EQ(row(gone_sentence(run.view(), 6.0, {9, 10})), "6.00|6.00|⟦Дом стоял.⟧|6.00||- -|");
}

TEST(GoneSentence, DashOpensTheClauseAndLastTokenCut) {
    State run;
    run.O = {U"Он", U"шёл", U"— и", U"пел."};
    run.R = {U"он", U"шел", U"и", U"пел"};
    run.En = {0, 0, 0, 1};
    run.Op = {false, false, false, false};
    run.hear(0, 0.0, 0.3).hear(1, 0.4, 0.7).hear(2, 0.8, 1.0);
    // The last heard token: the cut is looked for up to 0.6 s after it.
    EXPECT_EQ(row(gone_sentence(run.view(), 1.0, {3, 3})),
              "0.70|1.30|— и ⟦пел.⟧|0.70|Он шёл|0.80-1.00 0.80-1.00 -|0.00-0.30 0.40-0.70");
}

TEST(GoneSentence, TwoMissedWordsAcrossAnEmptyEntryShareOneMark) {
    State run;
    run.book("Мы видели Ростов-на-Дону _ вчера.");
    run.hear(0, 1.0, 1.2).hear(1, 1.3, 1.6);
    EXPECT_EQ(row(gone_sentence(run.view(), 3.0, {2, 4})),
              "1.00|1.90|Мы видели ⟦Ростов-на-Дону вчера.⟧|1.00||1.00-1.20 1.30-1.60 - -|");
}

TEST(Sentence, DisputedPlaces) {
    State run = forest_read();
    View v = run.view();
    const char* second = "2.00-2.30 2.35-2.50 2.55-3.00 3.10-3.20 3.30-3.70 3.80-4.20";
    struct Row {
        const char* what;
        Sentence got;
        std::string want;
    } rows[] = {
        {"misreading with its range", sentence(v, 3.30, U"тропа", U"трава", Range{7, 7}),
         "2.00|4.60|Лес был тёмный, а ⟦тропа⟧ узкая.|2.00||" + std::string(second) + "|"},
        {"short sentence: the clause before is played first", sentence(v, 5.35, U"стоял"),
         "5.00|6.20|Дом ⟦стоял.⟧|2.00|Лес был тёмный, а тропа узкая.|5.00-5.30 5.35-5.90|" + std::string(second)},
        {"short first sentence: nothing before it", sentence(v, 0.45, U"мы"),
         "0.00|1.50|Утром ⟦мы⟧ ушли.|0.00||0.00-0.40 0.45-0.60 0.65-1.00|"},
        {"heard words inserted before the nearest token, which starts later", sentence(v, 3.25, U"", U"ну вот"),
         "2.00|4.60|Лес был тёмный, а ⟦ну вот⟧ тропа узкая.|2.00||"
         "2.00-2.30 2.35-2.50 2.55-3.00 3.10-3.20 - - 3.30-3.70 3.80-4.20|"},
        {"insertion in front of the sentence's first word", sentence(v, 1.90, U"", U"эээ"),
         "2.00|4.60|⟦эээ⟧ Лес был тёмный, а тропа узкая.|2.00||- " + std::string(second) + "|"},
        {"insertion right after a disputed word joins its mark", sentence(v, 3.35, U"", U"ну", Range{7, 7}),
         "2.00|4.60|Лес был тёмный, а ⟦тропа ну⟧ узкая.|2.00||"
         "2.00-2.30 2.35-2.50 2.55-3.00 3.10-3.20 3.30-3.70 - 3.80-4.20|"},
        {"crowded splices over a sentence end", sentence(v, 3.30, U"", U"", Range{7, 9}, true),
         "2.00|6.20|⟦Лес был тёмный, а тропа узкая. Дом стоял.⟧|2.00||" + std::string(second) +
             " 5.00-5.30 5.35-5.90|"},
        {"whole with a range inside one sentence", sentence(v, 0.45, U"", U"", Range{1, 1}, true),
         "0.00|1.50|⟦Утром мы ушли.⟧|0.00||0.00-0.40 0.45-0.60 0.65-1.00|"},
    };
    for (const Row& r : rows) EXPECT_EQ(row(r.got), r.want) << r.what;
}

TEST(Sentence, NothingHeard) {
    State run = forest();
    // No heard token has a book position.
    run.hear(-1, 0.2, 0.5);
    EXPECT_EQ(row(sentence(run.view(), 0.8, U"мы")), "0.80|0.80||0.00|||");
    // The sentence itself was never heard.
    State part = forest();
    part.hear(0, 0.00, 0.40).hear(1, 0.45, 0.60);
    EXPECT_EQ(row(sentence(part.view(), 1.0, U"дом", U"", Range{9, 9})), "1.00|1.00|⟦Дом⟧ стоял.|0.00||- -|");
}

TEST(Sentence, RetakeOfTheFirstWord) {
    State run = forest();
    run.hear(3, 2.00, 2.30).hear(4, 2.35, 2.50).hear(5, 2.55, 3.00).hear(6, 3.10, 3.20);
    run.hear(7, 3.30, 3.70).hear(8, 3.80, 4.20);
    run.hear(9, 5.00, 5.30).hear(9, 5.40, 5.70).hear(10, 5.75, 6.20);
    View v = run.view();
    // su from the second reading of "Дом"; the clause before was read before it.
    EXPECT_EQ(row(sentence(v, 5.75, U"стоял")),
              "5.40|6.50|Дом ⟦стоял.⟧|2.00|Лес был тёмный, а тропа узкая.|5.40-5.70 5.75-6.20|"
              "2.00-2.30 2.35-2.50 2.55-3.00 3.10-3.20 3.30-3.70 3.80-4.20");
}

TEST(Sentence, ShortByWordsOrByTime) {
    // Three shown words read in 2.5 s: short. Four words in exactly 2.0 s: not.
    State three;
    three.book("Вот и всё. Раз два три.");
    three.hear(0, 0.0, 0.5).hear(1, 0.6, 0.8).hear(2, 0.9, 1.2).hear(3, 2.0, 2.5).hear(4, 3.0, 3.5).hear(5, 4.0, 4.5);
    Sentence s = sentence(three.view(), 3.0, U"два");
    EXPECT_EQ(test_util::two(s.ps), "0.00");
    EXPECT_EQ(to_utf8(s.prev), "Вот и всё.");

    State four;
    four.book("Вот и всё. Раз два три четыре.");
    four.hear(0, 0.0, 0.5).hear(1, 0.6, 0.8).hear(2, 0.9, 1.2);
    four.hear(3, 2.0, 2.4).hear(4, 2.5, 2.9).hear(5, 3.0, 3.4).hear(6, 3.5, 4.0);
    s = sentence(four.view(), 3.0, U"три");
    EXPECT_EQ(test_util::two(s.ps), "2.00");
    EXPECT_EQ(to_utf8(s.prev), "");
}

}  // namespace
}  // namespace slv::report
