#include "report/judge.h"

#include <gtest/gtest.h>

#include <random>

#include "report/testing.h"

namespace slv::report {
namespace {

using test_util::State;

TEST(Agree, StartWithinOneAndAHalfSeconds) {
    State run;
    run.WT = {{U"дома", 10.0}, {U"лес", 20.0}};
    run.W0 = {{U"кот", 30.0}};
    View v = run.view();
    struct Case {
        const char32_t* word;
        double t;
        bool agree, book_ok;
    } cases[] = {
        {U"дома", 11.49, true, true},   // 1.49 s after
        {U"дома", 8.51, true, true},    // the sign does not matter
        {U"дома", 11.5, false, false},  // exactly 1.5 s: out
        {U"дом", 10.0, false, false},   // one letter off: no similarity measure
        {U"кот", 30.0, false, true},    // only the main check heard it
    };
    for (const Case& c : cases) {
        EXPECT_EQ(agree(v, c.word, c.t), c.agree) << to_utf8(c.word) << " " << c.t;
        EXPECT_EQ(book_ok(v, c.word, c.t), c.book_ok) << to_utf8(c.word) << " " << c.t;
    }
    State none;
    none.W0 = {{U"дом", 5.0}};
    EXPECT_FALSE(agree(none.view(), U"дом", 5.0));
    EXPECT_TRUE(book_ok(none.view(), U"дом", 5.0));
}

// The time orders a run makes only narrow the searches: on lists in any
// order, with ties and repeats, every answer is the one of the whole walk.
TEST(Agree, TimeOrderGivesTheAnswersOfTheWholeWalk) {
    const std::vector<ustr> words = {U"дом", U"лес", U"кот", U"сад"};
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        State run;
        for (TokenTimes* list : {&run.WT, &run.W0})
            for (int i = 0; i < 60; ++i) list->emplace_back(words[rng() % 4], double(rng() % 400) / 10);
        const View whole = run.view();
        const TimeOrder order{time_order(run.WT), time_order(run.W0)};
        View fast = run.view();
        fast.order = &order;
        for (int q = 0; q < 100; ++q) {
            const ustr& w = words[rng() % 4];
            const double t = double(rng() % 4000) / 100;
            ASSERT_EQ(agree(fast, w, t), agree(whole, w, t)) << t;
            ASSERT_EQ(book_ok(fast, w, t), book_ok(whole, w, t)) << t;
            const int r = int(rng() % 4), z = int(rng() % 4);
            ASSERT_EQ(heard_in_context(fast, words, r, z, t), heard_in_context(whole, words, r, z, t)) << t;
        }
    }
}

TEST(HeardExact, MainCheckOnly) {
    State run;
    run.book("Дом стоял.");
    run.hear(0, 10.0, 10.4).hear(1, 11.5, 12.0);
    run.W0 = {{U"дом", 11.4}, {U"стоял", 13.0}};
    run.WT = {{U"стоял", 11.5}};
    View v = run.view();
    EXPECT_TRUE(heard_exact(v, 0, 0));
    EXPECT_FALSE(heard_exact(v, 1, 1));  // the second check does not count; 13.0 is 1.5 s away
}

TEST(HeardInContext, PairOfNeighbouringBookWords) {
    // Book: а б в г д; the run б в (1..2) is missed.
    State run;
    run.book("а б в г д");
    struct Case {
        const char* what;
        TokenTimes WT, W0;
        int r, z;
        bool want;
    } cases[] = {
        {"last word then the next", {}, {{U"в", 10.0}, {U"г", 10.5}}, 1, 2, true},
        {"word before then the first", {{U"а", 9.0}, {U"б", 9.2}}, {}, 1, 2, true},
        {"in the other order", {}, {{U"г", 10.0}, {U"в", 10.5}}, 1, 2, false},
        {"a token between them", {}, {{U"в", 10.0}, {U"ну", 10.2}, {U"г", 10.5}}, 1, 2, false},
        {"one token in the window", {}, {{U"в", 7.0}, {U"г", 10.0}}, 1, 2, false},
        {"exactly 2 s away", {}, {{U"в", 12.0}, {U"г", 12.0}}, 1, 2, false},
        {"one word's tokens share a start", {}, {{U"в", 11.9}, {U"г", 11.9}}, 1, 2, true},
        {"tokens outside the window are passed over", {}, {{U"в", 10.0}, {U"ну", 30.0}, {U"г", 10.5}}, 1, 2, true},
        {"run at the start: only the pair after", {}, {{U"б", 10.0}, {U"в", 10.1}}, 0, 1, true},
        {"run at the end: only the pair before", {}, {{U"г", 10.0}, {U"д", 10.1}}, 4, 4, true},
        {"run at the end: nothing after it", {}, {{U"д", 10.0}, {U"а", 10.1}}, 3, 4, false},
        {"neither list", {{U"б", 10.0}}, {{U"в", 10.0}}, 1, 2, false},
    };
    for (const Case& c : cases) {
        run.WT = c.WT;
        run.W0 = c.W0;
        EXPECT_EQ(heard_in_context(run.view(), run.R, c.r, c.z, 10.0), c.want) << c.what;
    }
    // A pair whose first token lies before the window never counts.
    run.WT = {};
    run.W0 = {{U"в", 7.9}, {U"г", 8.1}};
    EXPECT_FALSE(heard_in_context(run.view(), run.R, 1, 2, 10.0));
}

TEST(Missed, OptionalTimeAndLooseHearing) {
    State run;
    run.book("а б в г д е");
    run.hear(0, 1.0, 1.2).hear(-1, 2.0, 2.2).hear(5, 3.0, 3.2).hear(3, 4.0, 4.2);
    run.dur = 99;
    View v = run.view();
    EXPECT_FALSE(opt(v, 2));  // no flags: nothing is optional
    run.Op = {false, false, true, false, false, false};
    EXPECT_TRUE(opt(run.view(), 2));
    EXPECT_FALSE(opt(run.view(), 3));

    // The first heard token past the run, in heard order, not the nearest book index.
    EXPECT_EQ(missed_near(v, 2), 3.0);
    EXPECT_EQ(missed_near(v, 0), 3.0);
    EXPECT_EQ(missed_near(v, 5), 99);  // nothing read after it: the recording's end

    std::vector<double> loose = loose_times(v);
    EXPECT_EQ(loose, std::vector<double>{2.0});
    EXPECT_TRUE(loose_heard(loose, 4.49));
    EXPECT_FALSE(loose_heard(loose, 4.5));
    EXPECT_FALSE(loose_heard({}, 2.0));
}

}  // namespace
}  // namespace slv::report
