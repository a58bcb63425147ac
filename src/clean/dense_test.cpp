// Crowded splices: which cuts count, how runs form, which heard words name
// the book stretch, and how its text is cut short.
#include "clean/dense.h"

#include <gtest/gtest.h>

#include "clean/testing.h"

namespace slv::clean {
namespace {

audio::Cut cut(double s, double e, const std::string& kind = "звук", double keep = 0) {
    return {s, e, keep, "", kind};
}

TEST(Dense, CloseCutsMakeAPlace) {
    // Heard token k from k to k + 0.5 s reads book token k.
    testing::Reading r;
    for (int k = 0; k < 10; ++k) r.book("с" + std::to_string(k)).heard("с" + std::to_string(k), k, k + 0.5, k);
    struct Case {
        const char* name;
        audio::Ops ops;
        std::vector<double> places;  // start times
    };
    const Case cases[] = {
        {"empty plan", {}, {}},
        {"a crumb of 0.3 s", {cut(2.0, 2.5), cut(2.8, 3.2, "дубль")}, {2.0}},
        {"two cuts 1 s apart", {cut(2.0, 2.2), cut(3.2, 3.4)}, {}},
        {"three cuts 1.4 s apart", {cut(2.0, 2.2), cut(3.6, 3.8), cut(5.2, 5.4)}, {2.0}},
        {"1.5 s apart is another run", {cut(1.0, 1.2), cut(1.5, 2.0), cut(3.5, 3.7), cut(3.9, 4.0)}, {1.0, 3.5}},
        {"pause removing 0.15 s", {cut(1.0, 1.15, "пауза"), cut(1.4, 1.6)}, {}},
        {"pause removing 0.2 s", {cut(1.0, 1.2, "пауза"), cut(1.4, 1.6)}, {1.0}},
        {"pause keeping most of it", {cut(1.0, 1.5, "пауза", 0.4), cut(1.7, 1.9)}, {}},
        {"a tail neither counts nor parts", {cut(1.0, 1.2), cut(1.6, 1.7, "хвост"), cut(2.2, 2.4)}, {}},
        {"a tail inside a run", {cut(1.0, 1.2), cut(1.3, 1.4, "хвост"), cut(2.2, 2.4), cut(3.3, 3.5, "дубль")},
         {1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> got;
        for (const Crowded& p : dense(c.ops, r.H, r.T, r.M, r.R)) got.push_back(p.t);
        EXPECT_EQ(got, c.places);
    }
    // Words inside (1.95 .. 3.25), the latest ending before (by 2.05) and the
    // earliest starting after (from 3.15).
    const auto p = dense({cut(2.0, 2.5), cut(2.8, 3.2, "дубль")}, r.H, r.T, r.M, r.R);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].range, (std::pair<int, int>{1, 4}));
    EXPECT_EQ(p[0].text, "с1 с2 с3 с4");
    // Without matched words nearby there is no place.
    r.M.assign(r.M.size(), std::nullopt);
    EXPECT_TRUE(dense({cut(2.0, 2.5), cut(2.8, 3.2)}, r.H, r.T, r.M, r.R).empty());
}

TEST(Dense, TheTextHoldsTwelveBookWords) {
    struct Case {
        int last;  // book token read after the place
        std::string text;
    };
    const Case cases[] = {
        {12, "к0 к1 к2 к4 к5 к6 к7 к8 к9 к10 к11 к12"},  // twelve words, one empty token skipped
        {13, "к0 к1 к2 к4 к5 к6 к7 к8 к9 к10 к11 к12 …"},
    };
    for (const Case& c : cases) {
        testing::Reading r;
        for (int k = 0; k < 14; ++k) r.book(k == 3 ? "" : "к" + std::to_string(k));
        r.heard("к0", 0.5, 1.0, 0).heard("к", 3.0, 3.5, c.last).heard("к", 3.2, 3.6, 2);
        const auto p = dense({cut(1.0, 1.2), cut(1.4, 1.6)}, r.H, r.T, r.M, r.R);
        ASSERT_EQ(p.size(), 1u);
        EXPECT_EQ(p[0].text, c.text);
        EXPECT_EQ(p[0].range, (std::pair<int, int>{0, c.last}));
    }
}

}  // namespace
}  // namespace slv::clean
