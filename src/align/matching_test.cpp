/*
 * Checks the token alignment at several levels. One complete matrix and a table of small cases fix
 * the cost, mapping and cover that _align() must return, and each table case also goes through
 * align(), which must agree and leave the similarity memo empty. A slower string-based version
 * then runs beside _align() on random pieces, where matrix, mapping and cover must be identical,
 * ties included. The last test fixes the size above which _pieces() cuts a piece again.
 */
#include "align/matching.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "align/testing.h"
#include "text/consts.h"
#include "text/similarity.h"

namespace slv::align {
namespace {

using testing::words;
using Items = std::vector<std::pair<int, int>>;
constexpr std::nullopt_t NO = std::nullopt;

// The phrase is heard twice but stands once in the book, so two heard tokens stay unmapped at cost
// 1 each, which gives the 2 in the last cell. The backtrace starts from the end, so the second
// reading gets the mapping. "полесу" joins R[2] and R[3]: M names the last part, 3, and cover
// holds 2 for heard token 4.
TEST(Align, RepeatedPassageAndBookJoinMatrix) {
    Tokens R = words("мы шли по лесу домой"), H = words("мы шли мы шли полесу домой");
    std::vector<double> D;
    Alignment a = _align(R, H, nullptr, nullptr, &D);
    const std::vector<std::vector<double>> want = {
        {0, 1, 2, 3, 4, 5, 6}, {1, 0, 1, 2, 3, 4, 5}, {2, 1, 0, 1, 2, 3, 4},
        {3, 2, 1, 1, 2, 3, 4}, {4, 3, 2, 2, 2, 2, 3}, {5, 4, 3, 3, 3, 3, 2},
    };
    ASSERT_EQ(D.size(), 6u * 7u);
    for (size_t i = 0; i < 6; ++i)
        for (size_t j = 0; j < 7; ++j) EXPECT_EQ(D[i * 7 + j], want[i][j]) << i << "," << j;
    EXPECT_EQ(a.M, (Matches{NO, NO, 0, 1, 3, 4}));
    EXPECT_EQ(a.cover.items(), (Items{{4, 2}}));
}

struct Case {
    const char* name;
    const char* R;
    const char* H;
    // Start and end per heard token. In silence_jump the pause before the third token is 5.0 - 0.8
    // = 4.2 and opens a jump; 4.5 - 0.8 = 3.7 does not.
    std::vector<std::pair<double, double>> T;  // empty: none
    std::vector<bool> opt;                     // empty: none
    Matches M;
    Items cover;
    // Expected last cell of the matrix. In silence_jump one jump over "потом долго" costs 1, where
    // skipping the two tokens singly costs 2. With a short opt list only the first skipped token
    // is cheap: 0.02 + 1 = 1.02.
    double cost;
};

// "ин" stands for the foreign-word token.
const Case CASES[] = {
    {"heard_join", "пароход", "паро ход", {}, {}, {0, 0}, {{0, -1}, {1, -1}}, 0},
    {"foreign_word_in_pieces", "ин", "гуд бай", {}, {}, {0, 0}, {{0, -1}, {1, -1}}, 0.1},
    {"approximate_book_join", "по железная дорога", "по железнодорога", {}, {}, {0, 2}, {{1, 2}}, 0},
    {"approximate_join_refused_for_a_short_part", "железная до", "железнаяду", {}, {}, {0}, {}, 1.35},
    {"approximate_join_refused_for_a_short_heard_word", "лес ной", "лесный", {}, {}, {1}, {}, 2},
    {"exact_join_of_short_tokens", "ну во вот", "нувовот", {}, {}, {2}, {{0, 3}}, 0},
    {"silence_jump", "он встал потом долго молчал", "он встал молчал",
     {{0.0, 0.3}, {0.35, 0.8}, {5.0, 5.6}}, {}, {0, 1, 4}, {}, 1},
    {"pause_too_short_to_jump", "он встал потом долго молчал", "он встал молчал",
     {{0.0, 0.3}, {0.35, 0.8}, {4.5, 5.6}}, {}, {0, 1, 4}, {}, 2},
    // A long pause after the piece's last heard token opens nothing.
    {"pause_after_the_last_token", "он встал потом долго молчал", "он встал",
     {{0.0, 0.3}, {0.35, 0.8}, {9.0, 9.5}}, {}, {0, 1}, {}, 3},
    {"optional_text", "сноска текст дальше", "дальше", {}, {true, true, false}, {2}, {}, 0.04},
    {"opt_shorter_than_the_book", "сноска текст дальше", "дальше", {}, {true}, {2}, {}, 1.02},
    {"no_heard_tokens", "дом лес", "", {}, {}, {}, {}, 2},
    {"no_book_tokens", "", "дом лес", {}, {}, {NO, NO}, {}, 2},
    {"misreading_still_mapped", "кот спал", "кит спал", {}, {}, {0, 1}, {}, 1},
};

// The replacement applies to book and heard lists alike, since both are built here.
Tokens tokens_of(const char* s) {
    Tokens t = words(s);
    for (ustr& w : t)
        if (w == U"ин") w = ustr(text::FOREIGN);
    return t;
}

class Examples : public ::testing::TestWithParam<Case> {};

TEST_P(Examples, Result) {
    const Case& c = GetParam();
    Tokens R = tokens_of(c.R), H = tokens_of(c.H);
    std::vector<double> D;
    Alignment a = _align(R, H, c.T.empty() ? nullptr : &c.T, c.opt.empty() ? nullptr : &c.opt, &D);
    EXPECT_EQ(a.M, c.M);
    EXPECT_EQ(a.cover.items(), c.cover);
    // Some costs are sums of fractions such as 0.02, so this allows for rounding in the last
    // digits.
    EXPECT_DOUBLE_EQ(D.back(), c.cost);
    // align() on one piece gives the same and leaves the memo empty.
    Alignment b = align(R, H, c.T.empty() ? nullptr : &c.T, c.opt.empty() ? nullptr : &c.opt);
    EXPECT_EQ(b.M, a.M);
    EXPECT_EQ(b.cover, a.cover);
    EXPECT_EQ(text::sim_memo_size(), 0u);
}

// The case name becomes part of the test name, so it must be unique and hold just letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Examples, ::testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

// The alignment as written, on strings, without any of the tables that make
// the real one fast: the real one must give the same matrix and result.
struct Plain {
    Matches M;
    // Kept in the order the backtrace finds them, from the end of the piece. The comparison with
    // items() depends on that order.
    Items cover;
    std::vector<double> D;
};

// Fills the same recurrence as align_piece(), but rebuilds each join from its strings and asks
// sim() for each cell. A change to a move, a cost or the order of the tie rules has to be made in
// both, or the random test fails.
Plain plain_align(const Tokens& R, const Tokens& H, const Times* T, const std::vector<bool>* opt) {
    const size_t n = R.size(), m = H.size(), W = m + 1;
    std::vector<double> dr(n, 1.0);
    for (size_t i = 0; i < n; ++i)
        if (opt && !opt->empty() && i < opt->size() && (*opt)[i]) dr[i] = text::OPT_COST;
    std::vector<double> D((n + 1) * W, 0.0);
    auto d = [&](size_t i, size_t j) -> double& { return D[i * W + j]; };
    for (size_t j = 0; j <= m; ++j) d(0, j) = static_cast<double>(j);
    for (size_t i = 1; i <= n; ++i) d(i, 0) = d(i - 1, 0) + dr[i - 1];
    std::set<size_t> gap;
    if (T)
        for (size_t j = 1; j + 1 <= m; ++j)
            if ((*T)[j].first - (*T)[j - 1].second >= text::SKIP_GAP) gap.insert(j);
    std::map<size_t, std::pair<double, size_t>> colmin;
    // Row 0 is the first candidate to jump from, at cost j, because the main loop starts at row 1.
    for (size_t j : gap) colmin[j] = {d(0, j), 0};
    std::map<std::pair<size_t, size_t>, size_t> skip;
    auto close = [](const ustr& x, const ustr& y) {
        if (x == y) return true;
        size_t diff = x.size() > y.size() ? x.size() - y.size() : y.size() - x.size();
        return x[0] == y[0] && diff <= 2 && y.size() > 8 && text::strong(x, y);
    };
    // An exact join is accepted whatever the length of its parts, so "ну во вот" gives "нувовот".
    // A near match also needs 3 characters in every part, which is why "железная до" is refused
    // for "железнаяду".
    auto jr = [&](size_t i, size_t j, size_t k) {
        if (k > i || j < 1) return false;
        ustr joined;
        bool min3 = true;
        for (size_t t = i - k; t < i; ++t) {
            joined += R[t];
            min3 = min3 && R[t].size() >= 3;
        }
        if (joined == H[j - 1]) return true;
        return min3 && close(joined, H[j - 1]);
    };
    // A foreign-word token takes any run of k heard tokens, whatever their text; another book
    // token needs their exact concatenation.
    auto jh = [&](size_t i, size_t j, size_t k) {
        if (!(k <= j && i >= 1)) return false;
        if (R[i - 1] == text::FOREIGN) return true;
        ustr joined;
        for (size_t t = j - k; t < j; ++t) joined += H[t];
        return joined == R[i - 1];
    };
    auto K = [&](size_t i) { return R[i - 1] == text::FOREIGN ? size_t{8} : size_t{4}; };
    auto fc = [&](size_t i) { return R[i - 1] == text::FOREIGN ? text::FOREIGN_COST : 0.0; };
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            double v = std::min({d(i - 1, j - 1) + text::sim(R[i - 1], H[j - 1]), d(i - 1, j) + dr[i - 1],
                                 d(i, j - 1) + 1});
            for (size_t k = 2; k <= K(i); ++k) {
                if (jr(i, j, k)) v = std::min(v, d(i - k, j - 1));
                if (jh(i, j, k)) v = std::min(v, d(i - 1, j - k) + fc(i));
            }
            if (gap.contains(j)) {
                // The jump is tried before this cell may become the column minimum, so a cell
                // never jumps from itself. Both comparisons are strict: an ordinary move wins a
                // tie with a jump, and the earliest of equally cheap rows stays the origin.
                auto [c, ic] = colmin[j];
                if (c + 1 < v) {
                    v = c + 1;
                    skip[{i, j}] = ic;
                }
                if (v < c) colmin[j] = {v, i};
            }
            d(i, j) = v;
        }
    Plain out{Matches(m), {}, {}};
    size_t i = n, j = m;
    // The rules run in a fixed order: jump, joins by rising k with the book join first, single
    // match, skipped book token, and otherwise a skipped heard token. That order decides between
    // equally cheap paths and must match align_piece(). Testing doubles with == works because each
    // sum is formed again from the same stored values. Heard tokens left when i reaches 0 stay
    // unmapped.
    while (i > 0 && j > 0) {
        if (auto it = skip.find({i, j}); it != skip.end() && d(i, j) == d(it->second, j) + 1) {
            i = it->second;
            continue;
        }
        bool done = false;
        const size_t kk = K(i);
        const double f = fc(i);
        for (size_t k = 2; k <= kk && !done; ++k) {
            if (jr(i, j, k) && d(i, j) == d(i - k, j - 1)) {
                out.M[j - 1] = static_cast<int>(i - 1);
                out.cover.emplace_back(j - 1, k);
                i -= k;
                j -= 1;
                done = true;
            } else if (jh(i, j, k) && d(i, j) == d(i - 1, j - k) + f) {
                for (size_t y = j - k; y < j; ++y) {
                    out.M[y] = static_cast<int>(i - 1);
                    out.cover.emplace_back(y, -1);
                }
                i -= 1;
                j -= k;
                done = true;
            }
        }
        if (done) continue;
        if (d(i, j) == d(i - 1, j - 1) + text::sim(R[i - 1], H[j - 1])) {
            out.M[j - 1] = static_cast<int>(i - 1);
            --i;
            --j;
        } else if (d(i, j) == d(i - 1, j) + dr[i - 1]) {
            --i;
        } else {
            --j;
        }
    }
    out.D = std::move(D);
    return out;
}

TEST(Align, SameAsThePlainAlgorithmOnRandomPieces) {
    // Words that join, split, nearly match, stand for stems, numbers and
    // foreign words, so every move and every tie shows up.
    const Tokens vocab = words(
        "по лесу полесу ну во вот нувовот железная дорога железнодорога железнаядорога ин "
        "~т так гуд бай паро ход пароход дом дома кот кит мы шли первая первый один ~пис "
        "писатель переписать пере писать лесной лесный");
    testing::Rng rng(11);
    auto pick = [&]() {
        ustr w = vocab[rng.below(vocab.size())];
        return w == U"ин" ? ustr(text::FOREIGN) : w;
    };
    for (int round = 0; round < 400; ++round) {
        Tokens R, H;
        for (size_t k = rng.below(16); k > 0; --k) R.push_back(pick());
        // The heard list follows the book list with tokens dropped and strangers mixed in, so long
        // matching stretches survive. An empty book list gives an empty heard list.
        for (const ustr& w : R) {
            if (rng.chance(0.6)) H.push_back(w);
            if (rng.chance(0.25)) H.push_back(pick());
        }
        Times T;
        double t = 0;
        for (size_t j = 0; j < H.size(); ++j) {
            // All times are multiples of 0.25, which binary doubles hold exactly, so a pause of
            // 4.0 is still exactly 4.0 after the additions.
            t += rng.chance(0.3) ? 4.0 : 0.25 * static_cast<double>(rng.below(20));
            T.emplace_back(t, t + 0.25);
            t += 0.25;
        }
        std::vector<bool> opt;
        // The list is often shorter than R and sometimes empty, which must count as no optional
        // tokens at all.
        for (size_t k = rng.below(R.size() + 1); k > 0; --k) opt.push_back(rng.chance(0.3));
        const Times* tp = rng.chance(0.5) ? &T : nullptr;
        Plain want = plain_align(R, H, tp, &opt);
        std::vector<double> D;
        Alignment got = _align(R, H, tp, &opt, &D);
        // Equality is exact on purpose: the backtrace compares doubles with ==, so a difference in
        // the last bit could choose another path.
        ASSERT_EQ(D, want.D) << "round " << round;
        ASSERT_EQ(got.M, want.M) << "round " << round;
        ASSERT_EQ(got.cover.items(), want.cover) << "round " << round;
        // _align() does not empty the memo as align() does, so without this it would carry over
        // between rounds.
        text::sim_clear();
    }
}

TEST(Align, PieceOfExactlyChunkCellsIsNotCutAgain) {
    // No run of 8 is shared (every 7th heard token is new), runs of 5 are.
    auto lists = [](size_t n, size_t m) {
        Tokens R, H;
        for (size_t i = 0; i < n; ++i) R.push_back(U("б" + std::to_string(i)));
        // Reads R[j], so m must not exceed n. The shared runs are 6 tokens long, between one new
        // token and the next.
        for (size_t j = 0; j < m; ++j) H.push_back(j % 7 == 6 ? U("х" + std::to_string(j)) : R[j]);
        return std::pair{R, H};
    };
    auto [R, H] = lists(6000, 5000);
    ASSERT_EQ(6000LL * 5000LL, text::CHUNK_CELLS);
    EXPECT_EQ(_pieces(R, H), (std::vector<Point>{{0, 0}, {6000, 5000}}));
    // One more book token makes 6001 × 5000 = 30,005,000 cells, just above the limit of 30,000,000
    // that the first pair meets exactly.
    auto [R2, H2] = lists(6001, 5000);
    std::vector<Point> fine = _pieces(R2, H2);
    ASSERT_GT(fine.size(), 2u);
    // The loop stops before the final border, so the last stretch may be shorter than 266 heard
    // tokens.
    for (size_t k = 1; k + 1 < fine.size(); ++k) EXPECT_GE(fine[k].second - fine[k - 1].second, 266u);
}

}  // namespace
}  // namespace slv::align
