// align() on generated readings: the invariants of M and cover, pieces as
// hard borders, and most words mapped where the narrator read them.
#include <gtest/gtest.h>

#include "align/matching.h"
#include "align/range.h"
#include "align/testing.h"
#include "text/consts.h"
#include "text/similarity.h"

namespace slv::align {
namespace {

struct Outcome {
    size_t final_reads = 0, right = 0;
};

// Checks one alignment of H against R; returns how many of the tokens of the
// last takes went to the book word they read (shifted by the range start).
Outcome check(const Tokens& R, const Tokens& H, const Times& T, const Alignment& al,
              const testing::Recording& rec, size_t a, const std::string& what) {
    SCOPED_TRACE(what);
    const Matches& M = al.M;
    const int n = static_cast<int>(R.size());
    EXPECT_EQ(M.size(), H.size());
    std::vector<int> reader(R.size(), -1);  // first heard token that reads each book token
    int last = -1;
    for (size_t j = 0; j < M.size(); ++j) {
        if (!M[j]) {
            EXPECT_FALSE(al.cover.contains(static_cast<int>(j))) << j;
            continue;
        }
        int i = *M[j];
        EXPECT_TRUE(i >= 0 && i < n) << j;
        EXPECT_GE(i, last) << j;
        int c = al.cover.get(static_cast<int>(j), 1);
        const bool foreign = R[static_cast<size_t>(i)] == text::FOREIGN;
        if (i == last) {
            // Two heard tokens on one book token: both members of a heard join.
            EXPECT_EQ(c, -1) << j;
            EXPECT_EQ(al.cover.get(static_cast<int>(j) - 1, 1), -1) << j;
        }
        if (c == -1) {
            // Heard join: a run of 2 … 4 (8 for a foreign word) on one token.
            size_t b = j, e = j;
            while (b > 0 && M[b - 1] == M[j] && al.cover.get(static_cast<int>(b) - 1, 1) == -1) --b;
            while (e + 1 < M.size() && M[e + 1] == M[j] && al.cover.get(static_cast<int>(e) + 1, 1) == -1) ++e;
            size_t k = e - b + 1;
            EXPECT_GE(k, 2u) << j;
            EXPECT_LE(k, foreign ? 8u : 4u) << j;
        } else {
            EXPECT_GE(c, 1) << j;
            EXPECT_LE(c, foreign ? 8 : 4) << j;
            EXPECT_GE(i - c + 1, last + 1) << j;  // the joined book tokens are read by nobody else
        }
        for (int t = c > 1 ? i - c + 1 : i; t <= i; ++t) {
            if (reader[static_cast<size_t>(t)] >= 0 && c != -1) ADD_FAILURE() << "book token read twice: " << t;
            if (reader[static_cast<size_t>(t)] < 0) reader[static_cast<size_t>(t)] = static_cast<int>(j);
        }
        last = i;
    }
    (void)T;
    Outcome o;
    for (size_t j = 0; j < M.size(); ++j) {
        if (rec.reads[j] < 0 || rec.superseded[j]) continue;
        ++o.final_reads;
        if (M[j] && static_cast<size_t>(*M[j]) + a == static_cast<size_t>(rec.reads[j])) ++o.right;
    }
    return o;
}

TEST(AlignGenerated, InvariantsAndPieces) {
    Outcome total;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
        testing::Rng rng(seed);
        testing::Book b = testing::make_book({.tokens = 3200, .vocab = 1500}, rng);
        size_t s0 = rng.below(40), s1 = b.sentence.size() - rng.below(40);
        testing::Recording rec = testing::read_book(
            b, {.from = s0, .to = s1, .retake_every = 150, .skip_sentence = 0.02, .pause = 0.02, .join = 0.01, .split = 0.01},
            rng);
        Range rg = select_range(b.R, b.En, rec.H);
        std::vector<bool> op(b.Op.begin() + static_cast<long>(rg.a),
                             b.Op.begin() + static_cast<long>(rg.a + rg.R.size()));
        Alignment al = align(rg.R, rec.H, &rec.T, &op);
        EXPECT_EQ(text::sim_memo_size(), 0u);
        Outcome o = check(rg.R, rec.H, rec.T, al, rec, rg.a, "seed " + std::to_string(seed));
        total.final_reads += o.final_reads;
        total.right += o.right;

        // Pieces are hard borders: each piece aligned alone gives the same.
        std::vector<Point> fine = _pieces(rg.R, rec.H, &rec.T);
        ASSERT_GT(fine.size(), 3u);
        for (size_t k = 0; k + 1 < fine.size(); ++k) {
            auto [r0, h0] = fine[k];
            auto [r1, h1] = fine[k + 1];
            for (size_t j = h0; j < h1; ++j)
                if (al.M[j]) {
                    EXPECT_GE(static_cast<size_t>(*al.M[j]), r0);
                    EXPECT_LT(static_cast<size_t>(*al.M[j]), r1);
                }
            if (k != 1) continue;
            Tokens R(rg.R.begin() + static_cast<long>(r0), rg.R.begin() + static_cast<long>(r1));
            Tokens H(rec.H.begin() + static_cast<long>(h0), rec.H.begin() + static_cast<long>(h1));
            Times T(rec.T.begin() + static_cast<long>(h0), rec.T.begin() + static_cast<long>(h1));
            std::vector<bool> o(op.begin() + static_cast<long>(r0), op.begin() + static_cast<long>(r1));
            Alignment one = _align(R, H, &T, &o);
            text::sim_clear();
            for (size_t j = h0; j < h1; ++j) {
                std::optional<int> want = one.M[j - h0] ? std::optional<int>(*one.M[j - h0] + static_cast<int>(r0)) : std::nullopt;
                EXPECT_EQ(al.M[j], want) << j;
                EXPECT_EQ(al.cover.get(static_cast<int>(j)), one.cover.get(static_cast<int>(j - h0))) << j;
            }
        }
    }
    // Misreadings, joins and pauses still leave nearly every word of the
    // last takes where it was read.
    EXPECT_GT(static_cast<double>(total.right), 0.97 * static_cast<double>(total.final_reads))
        << total.right << " of " << total.final_reads;
}

}  // namespace
}  // namespace slv::align
