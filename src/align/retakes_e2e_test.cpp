// Each planning mode's retake steps on a generated book and a reading of it
// with three retakes: afterwards the last reading of every passage holds the
// book indices and the earlier takes hold none. Each mode starts once from
// the alignment and once from a match list that gave every book word to its
// first reading, as an aligner that kept the earlier take would leave it.
#include <gtest/gtest.h>

#include <string>

#include "align/matching.h"
#include "align/retakes.h"
#include "align/testing.h"

namespace slv::align {
namespace {

struct Pair {
    testing::Book book;
    testing::Recording rec;
    std::vector<size_t> retakes;  // heard position where each second reading starts
};

// A clean reading (no misreadings, pauses, joins or noise) so that only the
// retakes are to be resolved. Frequent short words can make a retake
// ambiguous ("на на" read as "на"), which the steps resolve by their own
// rules; the seed gives a pair without such places.
Pair three_retakes() {
    testing::Rng rng(4);
    Pair p{testing::make_book({.tokens = 600, .vocab = 400, .optional = 0, .foreign = 0, .chapter = 10000}, rng),
           {}, {}};
    p.rec = testing::read_book(p.book,
                               {.misread = 0, .retake_every = 200, .skip_sentence = 0, .pause = 0, .join = 0,
                                .split = 0, .extra = 0},
                               rng);
    int prev = -1;
    for (size_t h = 0; h < p.rec.reads.size(); ++h) {
        int r = p.rec.reads[h];
        if (r < 0) continue;
        if (r <= prev) p.retakes.push_back(h);
        prev = r;
    }
    return p;
}

const Pair& pair() {
    static const Pair p = three_retakes();
    return p;
}

// The tokens whose entry is not the truth, one "heard: got / want" line each.
std::string wrong(const Pair& p, const Matches& M) {
    std::string s;
    for (size_t h = 0; h < M.size(); ++h) {
        int r = p.rec.reads[h];
        std::optional<int> want;
        if (r >= 0 && !p.rec.superseded[h]) want = r;
        if (M[h] != want)
            s += std::to_string(h) + ": " + (M[h] ? std::to_string(*M[h]) : "-") + " / " +
                 (want ? std::to_string(*want) : "-") + "\n";
    }
    return s;
}

Matches first_take_kept(const Pair& p) {
    Matches M(p.rec.H.size());
    std::vector<bool> given(p.book.R.size(), false);
    for (size_t h = 0; h < M.size(); ++h) {
        int r = p.rec.reads[h];
        if (r >= 0 && !given[size_t(r)]) {
            M[h] = r;
            given[size_t(r)] = true;
        }
    }
    return M;
}

// The assembly map of the recording with each second reading and the few
// words after it recorded anew.
Segs new_pieces(const Pair& p) {
    Segs segs;
    const Times& T = p.rec.T;
    double at = 0;
    for (size_t s2 : p.retakes) {
        size_t e = std::min(s2 + 15, T.size() - 1);
        double b = T[s2].first - 0.05, d = T[e].second + 0.05 - b;
        segs.push_back({at, b - at, at});
        segs.push_back({b, d, -1});
        at = b + d;
    }
    segs.push_back({at, T.back().second - at, at});
    return segs;
}

enum class Mode { v4, v4_map, v2, other };

void plan(Mode mode, const Pair& p, Matches& M) {
    const Tokens& R = p.book.R;
    const Tokens& H = p.rec.H;
    switch (mode) {
        case Mode::v4:
        case Mode::v4_map:
            if (dubs_win(R, p.book.En, H, p.rec.T, M, mode == Mode::v4_map ? new_pieces(p) : Segs{})
                    .empty()) {
                ASSERT_EQ(mode, Mode::v4) << "every new piece is placed";
                shift_v2(H, M);
                fix_takes(R, H, M);
            }
            lone_words(R, H, p.rec.T, M);
            break;
        case Mode::v2:
            shift_v2(H, M);
            break;
        case Mode::other:
            last_take_wins(R, H, p.rec.T, M);
            break;
    }
}

class RetakesEndToEnd : public ::testing::TestWithParam<Mode> {};

TEST_P(RetakesEndToEnd, LastReadingHoldsTheBookWords) {
    const Pair& p = pair();
    ASSERT_EQ(p.retakes.size(), 3u);
    static const Matches alignment = align(p.book.R, p.rec.H, &p.rec.T).M;
    Matches aligned = alignment;
    Matches first = first_take_kept(p);
    ASSERT_NE(wrong(p, first), "");
    for (Matches* M : {&aligned, &first}) {
        plan(GetParam(), p, *M);
        EXPECT_EQ(wrong(p, *M), "") << (M == &first ? "first take kept" : "after the alignment");
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RetakesEndToEnd,
                         ::testing::Values(Mode::v4, Mode::v4_map, Mode::v2, Mode::other),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Mode::v4: return std::string("v4");
                                 case Mode::v4_map: return std::string("v4_with_map");
                                 case Mode::v2: return std::string("v2");
                                 default: return std::string("last_take_wins");
                             }
                         });

}  // namespace
}  // namespace slv::align
