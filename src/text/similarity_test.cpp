/*
 * Pins down word equality, the graded costs, the memo and the near-match test with small tables
 * and worked pairs. Equality is checked in both orders because it is symmetric, while costs are
 * checked in one order because they are not. Costs are compared exactly, which works because sim
 * returns fixed constants and not the ratio itself.
 */
#include "text/similarity.h"

#include <gtest/gtest.h>

#include "text/consts.h"

namespace slv::text {
namespace {

TEST(Same, StemsAndNumberForms) {
    struct Case {
        const char *a, *b;
        bool yes;  // in both orders
    } cases[] = {
        {"~пис", "писатель", true}, {"~пис", "~пис", true},  {"~пис", "~писа", false},
        {"пис", "писатель", false}, {"первая", "первый", true}, {"первая", "один", true},
        {"двадцатая", "двадцать", true}, {"третья", "трех", true}, {"сотая", "сто", true},
        {"первый", "первого", false}, {"первый", "один", false}, {"дом", "дом", true},
        {"дом", "дома", false},     {"~т", "т", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(same(U(c.a), U(c.b)), c.yes) << c.a << " " << c.b;
        EXPECT_EQ(same(U(c.b), U(c.a)), c.yes) << c.b << " " << c.a;
    }
}

// "дом" and "дома" share 3 letters of 7 in total, so the ratio is 2 * 3 / 7 = 0.857 and the cost
// 0.35; "кот" and "кит" reach only 2 * 2 / 6 = 0.667 and cost 1. The foreign token is cheap as a,
// not as b.
TEST(Sim, GradedCosts) {
    struct Case {
        const char *a, *b;
        double cost;
    } cases[] = {
        {"~т", "так", 0.1},   {"так", "~т", 0.0},           {"~пис", "писатель", 0.0},
        {"иностранное", "дом", 0.1}, {"иностранное", "иностранное", 0.0},
        {"дом", "иностранное", 1.0}, {"дом", "дома", 0.35}, {"кот", "кит", 1.0},
        {"слово", "слово", 0.0}, {"первая", "первый", 0.0}, {"", "", 0.0},
        // ratio exactly 0.7: 2 * 7 / 20
        {"абвгдежзик", "абвгдежлмн", 0.35},
    };
    for (const auto& c : cases) EXPECT_EQ(sim(U(c.a), U(c.b)), c.cost) << c.a << " " << c.b;
}

TEST(Sim, MemoIsKeptUntilCleared) {
    // The memo outlives a test, so entries left by others must go before sizes are counted.
    sim_clear();
    EXPECT_EQ(sim_memo_size(), 0u);
    EXPECT_EQ(sim(U"дом", U"дома"), 0.35);
    EXPECT_EQ(sim(U"дом", U"дома"), 0.35);
    EXPECT_EQ(sim(U"дома", U"дом"), 0.35);
    EXPECT_EQ(sim_memo_size(), 2u);  // the order of the pair counts
    // Pairs that would run together without a separator stay apart.
    EXPECT_EQ(sim(U"до", U"мдом"), 1.0);
    // This pair and the one before it would both read "домдом" when joined, so a joined key would
    // return 1.0 here.
    EXPECT_EQ(sim(U"дом", U"дом"), 0.0);
    EXPECT_EQ(sim_memo_size(), 4u);
    sim_clear();
    EXPECT_EQ(sim_memo_size(), 0u);
    EXPECT_EQ(sim(U"дом", U"дома"), 0.35);
    EXPECT_EQ(sim_memo_size(), 1u);
}

// The limit lies between "слово" and "слова" at 2 * 4 / 10 = 0.8 and "дом" and "дома" at 0.857.
TEST(Strong, SameOrNearlySo) {
    struct Case {
        const char *a, *b;
        bool yes;
    } cases[] = {
        {"дом", "дома", true},  {"слово", "слова", false}, {"читал", "читала", true},
        {"~т", "так", true},    {"первая", "один", true},  {"кот", "кит", false},
        {"", "", true},         {"домдом", "домдома", true},
    };
    for (const auto& c : cases) EXPECT_EQ(strong(U(c.a), U(c.b)), c.yes) << c.a << " " << c.b;
}

}  // namespace
}  // namespace slv::text
