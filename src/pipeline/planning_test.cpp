// Cut planning by mode: a retake read twice, the first take cut.
#include <gtest/gtest.h>

#include "align/align.h"
#include "host/out.h"
#include "pipeline/reports.h"
#include "pipeline/run.h"
#include "text/tokens.h"

namespace slv::pipeline {

namespace {

const char* const PAUSES =
    "[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n"
    "[pauses]\nenabled = true\ninside_max = 0.6\ninside_cut = 0.15\nsentence_min = 0.45\nsentence_max = 1.0\n"
    "sentence_cut = 0.6\nparagraph_min = 0.8\nparagraph_max = 1.6\nparagraph_cut = 1.0\nheading = 1.5\n"
    "title = 1.2\nchapter = 2.5\n"
    "[cuts]\nsound_min = 0.25\nfade = 0.005\n";

// "три четыре" broken off after a pause and read again with the rest.
pipeline::Run retake(const std::string& mode) {
    pipeline::Run r;
    r.mode = mode;
    r.cfg = Config::parse(PAUSES);
    for (const char* w : {"раз", "два", "три", "четыре", "пять", "шесть"}) r.R.push_back(from_utf8(w));
    r.En = {0, 0, 0, 0, 0, 1};
    const char* heard[] = {"раз", "два", "три", "четыре", "три", "четыре", "пять", "шесть"};
    const double starts[] = {0.5, 1.0, 1.5, 2.0, 3.5, 4.0, 4.5, 5.0};
    std::vector<float> db(700, -80.0f);
    for (size_t j = 0; j < 8; ++j) {
        r.H.push_back(from_utf8(heard[j]));
        r.T.emplace_back(starts[j], starts[j] + 0.4);
        for (int f = int(starts[j] * 100); f < int((starts[j] + 0.4) * 100); ++f) db[size_t(f)] = -20.0f;
    }
    r.a.emplace(audio::Audio::from_db(db, audio::Levels::from(r.cfg.cfg)));
    align::Alignment al = align::align(r.R, r.H, &r.T);
    r.M = al.M;
    r.cover = al.cover;
    return r;
}

}  // namespace

TEST(Planning, ModesOtherThanTheDefault) {
    for (const std::string mode : {"v2", "V4", "v3"}) {
        SCOPED_TRACE(mode);
        pipeline::Run r = retake(mode);
        planning_stage(r);
        // The last take keeps the book words; the first is cut as a retake.
        EXPECT_FALSE(r.M[2] || r.M[3]);
        EXPECT_EQ(r.M[4], 2);
        bool cut_first_take = false;
        std::string seen;
        for (const audio::Cut& c : r.ops) {
            seen += c.kind + " " + std::to_string(c.start) + "-" + std::to_string(c.end) + "; ";
            if (c.kind == "дубль" && c.start <= 1.5 && c.end >= 2.4 && c.end <= 3.5) cut_first_take = true;
        }
        EXPECT_TRUE(cut_first_take) << seen;
    }
}

TEST(Planning, SecondsTakenOut) {
    struct Case {
        audio::Ops ops;
        double seconds;
    } cases[] = {
        {{}, 0.0},
        {{{1.0, 2.5, 0.5, "", "пауза"}, {3.0, 3.25, 0.0, "", "звук"}}, 1.25},
        // A kept pause as long as the cut, or longer, takes nothing out.
        {{{1.0, 1.5, 0.5, "", "пауза"}, {2.0, 2.2, 0.6, "", "пауза"}}, 0.0},
        {{{2.0, 2.2, 0.6, "", "пауза"}, {4.0, 5.0, 0.0, "", "хвост"}}, 1.0},
    };
    for (const Case& c : cases) EXPECT_NEAR(cut_s(c.ops), c.seconds, 1e-12);
}

TEST(Planning, CrowdedSpliceTextFromTheBooksOwnWords) {
    align::Tokens O;
    for (int i = 1; i <= 15; ++i) O.push_back(from_utf8("с" + std::to_string(i)));
    O.insert(O.begin() + 3, ustr());  // a book token with no word of its own
    O.push_back(from_utf8("под\tчерта"));
    O.push_back(ustr());
    const std::string twelve = "с1 с2 с3 с4 с5 с6 с7 с8 с9 с10 с11 с12";
    struct Case {
        std::pair<int, int> range;
        std::string text;
    } cases[] = {
        {{0, 15}, twelve + " …"},  // fifteen words: the first twelve
        {{0, 12}, twelve},         // exactly twelve, the empty entry skipped
        {{14, 16}, "с14 с15 под черта"},
        {{17, 17}, ""},
        {{5, 5}, "с5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_utf8(crowded_text(O, c.range.first, c.range.second)), c.text)
            << c.range.first << ".." << c.range.second;
}

// The report tells a crowded splice by the book's printed words; a book
// without them keeps the planner's own text, made from the book tokens.
TEST(Planning, CrowdedSpliceTextWithoutPrintedWordsStaysThePlanners) {
    pipeline::Run r;
    r.dense = {{12.5, "раз два", {0, 1}}, {20.0, "три", {2, 2}}};
    r.risky = {{3.0, "склейка через голос"}};
    r.stats = {{1, 0.7}};
    Extra e = planner_extra(r);
    ASSERT_EQ(e.dense.size(), 2u);
    EXPECT_EQ(to_utf8(e.dense[0].text), "раз два");
    EXPECT_EQ(to_utf8(e.dense[1].text), "три");
    EXPECT_EQ(e.dense[1].t, 20.0);
    EXPECT_EQ(e.risky, r.risky);
    EXPECT_EQ(e.stats, r.stats);

    r.O = {from_utf8("Раз,"), from_utf8("два!"), ustr()};
    e = planner_extra(r);
    ASSERT_EQ(e.dense.size(), 2u);
    EXPECT_EQ(to_utf8(e.dense[0].text), "Раз, два!");
    EXPECT_EQ(to_utf8(e.dense[1].text), "");
}

}  // namespace slv::pipeline
