#include "align/retakes.h"

#include <algorithm>
#include <unordered_map>

#include "align/matching.h"
#include "base/seqmatch.h"
#include "text/consts.h"
#include "text/similarity.h"

namespace slv::align {

using text::sim;
using text::strong;

namespace {

// The match list's entries: a book index or none.
using Entry = Matches::value_type;
bool none(const Entry& m) { return !m.has_value(); }
int at(const Entry& m) { return *m; }
const Entry NONE = std::nullopt;

// Token lists as integers for the sequence matcher: equal tokens, equal ids.
struct Interned {
    std::vector<int> a, b;
};
Interned intern(std::span<const ustr> a, std::span<const ustr> b) {
    std::unordered_map<uview, int> ids;
    Interned out;
    for (uview t : a) out.a.push_back(ids.try_emplace(t, int(ids.size())).first->second);
    for (uview t : b) out.b.push_back(ids.try_emplace(t, int(ids.size())).first->second);
    return out;
}

bool all_matched(std::span<const Entry> M, int from, int to) {
    for (int i = from; i < to; ++i)
        if (none(M[size_t(i)])) return false;
    return true;
}

// The maximal unmatched run that starts at or after j: [j, k), or j == n.
std::pair<int, int> next_run(std::span<const Entry> M, int j) {
    int n = int(M.size());
    while (j < n && !none(M[size_t(j)])) ++j;
    int k = j;
    while (k < n && none(M[size_t(k)])) ++k;
    return {j, k};
}

// Character similarity ratio of a heard token against a book word.
double _ratio(uview a, uview b) { return seqmatch::ratio(a, b); }

}  // namespace

// ---- Take shift ----

void shift_v2(std::span<const ustr> H, std::span<Matches::value_type> M) {
    const int n = int(H.size());
    // x is always the token of the earlier reading.
    auto eq = [](uview x, uview y) { return x == y || (x.size() >= 5 && strong(x, y)); };
    int j = 0;
    while (j < n) {
        if (!none(M[size_t(j)])) {
            ++j;
            continue;
        }
        int k = j;
        while (k < n && none(M[size_t(k)])) ++k;
        bool moved = true;
        while (moved && j > 0 && k < n) {
            moved = false;
            for (int La = 8; La >= 1; --La) {
                if (j - La < 0 || !all_matched(M, j - La, j)) continue;
                std::span<const ustr> A = H.subspan(size_t(j - La), size_t(La));
                int hit = 0;
                for (int Lb = std::min(La + 1, k - j); Lb >= std::max(La - 2, 0) + 1; --Lb) {
                    std::span<const ustr> B = H.subspan(size_t(k - Lb), size_t(Lb));
                    auto ratio = [&] {
                        Interned t = intern(A, B);
                        return seqmatch::SequenceMatcher(t.a, t.b).ratio();
                    };
                    bool test1 = eq(A.front(), B.front()) && eq(A.back(), B.back()) &&
                                 (La == 1 || ratio() >= 0.7);
                    bool test2 = !test1 && La == 1 && Lb == 1 && k - j >= 3 && A[0].size() >= 4 &&
                                 sim(A[0], B[0]) < 1 && k + 1 < n && H[size_t(j)] == H[size_t(k)] &&
                                 H[size_t(j + 1)] == H[size_t(k + 1)];
                    bool test3 = !test1 && !test2 && Lb == La - 1 &&
                                 std::equal(B.begin(), B.end(), A.begin()) &&
                                 (Lb >= 2 || A[0].size() >= 4);
                    if (test1 || test2 || test3) {
                        hit = Lb;
                        break;
                    }
                }
                if (!hit) continue;
                Matches refs(M.begin() + (j - La), M.begin() + j);
                std::fill(M.begin() + (j - La), M.begin() + j, NONE);
                for (int n_ = 0; n_ < hit; ++n_) M[size_t(k - hit + n_)] = refs[size_t(std::min(n_, La - 1))];
                j -= La;
                k -= hit;
                moved = true;
                break;
            }
        }
        j = k;
    }
}

// ---- Take repair ----

namespace {

// Whether the run's tokens after its first, H[q] included, read the book
// words that follow w = M[q], in order.
bool reads_on(std::span<const ustr> R, std::span<const ustr> H, int j, int q, int w) {
    for (int i = j + 1; i <= q; ++i) {
        const size_t r = size_t(w + i - j);
        if (r >= R.size() || !strong(R[r], H[size_t(i)])) return false;
    }
    return true;
}

// How much longer than every other silence from H[j] on the one after H[q]
// must be for the narrator to have broken off there: without a clear margin
// a quick restart next to sentence pauses reads as a break.
constexpr double BREAK_MARGIN = 0.25;

bool stopped_after(std::span<const Times::value_type> T, int j, int q) {
    if (T.empty()) return false;
    const double after = T[size_t(q + 1)].first - T[size_t(q)].second;
    for (int i = j; i < q; ++i)
        if (!(after > T[size_t(i + 1)].first - T[size_t(i)].second + BREAK_MARGIN)) return false;
    return true;
}

void insertion_pass(std::span<const ustr> R, std::span<const ustr> H, std::span<const Times::value_type> T,
                    std::span<Matches::value_type> M) {
    const int n = int(H.size());
    std::vector<std::pair<int, int>> listed;
    for (auto r = next_run(M, 0); r.first < n; r = next_run(M, r.second)) listed.push_back(r);
    for (auto [j, k] : listed) {
        int p = j - 1, q = k;
        if (p < 0 || q >= n || none(M[size_t(p)]) || none(M[size_t(q)]) ||
            at(M[size_t(q)]) != at(M[size_t(p)]) + 1)
            continue;
        uview w = R[size_t(at(M[size_t(q)]))];
        uview hj = H[size_t(j)], hq = H[size_t(q)];
        double rj = _ratio(hj, w), rq = _ratio(hq, w);
        bool junk = sim(w, hq) >= 1;
        bool like = !hj.empty() && !w.empty() && hj[0] == w[0] && (rj >= 0.5 || (junk && rq < 0.2));
        if (!like || rj < rq) continue;
        int L = q - j - 1;
        bool rep = false;
        if (L >= 2 && q + 1 + L < n) {
            rep = strong(hq, H[size_t(q + 1 + L)]);
            for (int i = 0; rep && i < L; ++i) rep = strong(H[size_t(j + 1 + i)], H[size_t(q + 1 + i)]);
        }
        bool moved = rj > rq + 0.05 && (junk || rep);
        // H[q] may be the first word of a take broken off after it or after
        // the word that follows, the run holding the word read correctly
        // before the take and the take's start: then H[j] keeps the word even
        // at an equal reading. Broken off right after H[q], the tokens are
        // those of a restart from H[j]; only a stop after H[q] tells them apart.
        if (!moved && q + 1 < n && reads_on(R, H, j, q, at(M[size_t(q)]))) {
            const Entry& next = M[size_t(q + 1)];
            moved = none(next) || (at(next) == at(M[size_t(q)]) + 1 && stopped_after(T, j, q));
        }
        if (moved) {
            M[size_t(j)] = M[size_t(q)];
            M[size_t(q)] = NONE;
        }
    }
}

// One repair of the retake pass at the run [j, k): the first heard index it
// changed, or -1 when the run was left as it was.
int retake_at(std::span<const ustr> R, std::span<const ustr> H, std::span<Matches::value_type> M, int j, int k) {
    const int n = int(H.size());
    for (int L = 6; L >= 2; --L) {
        if (j - L < 0 || !all_matched(M, j - L, j)) continue;
        std::vector<int> refs;
        for (int i = j - L; i < j; ++i) refs.push_back(at(M[size_t(i)]));
        bool consecutive = true;
        for (size_t i = 1; i < refs.size(); ++i) consecutive = consecutive && refs[i] == refs[i - 1] + 1;
        if (!consecutive) continue;
        for (int s = j; s < k; ++s) {
            if (s + L > n) break;
            auto early = [&](int i) -> uview { return H[size_t(j - L + i)]; };
            auto later = [&](int i) -> uview { return H[size_t(s + i)]; };
            bool alike = true;
            for (int i = 0; alike && i < L; ++i) alike = sim(early(i), later(i)) < 1;
            if (!alike) continue;
            int strong_pairs = 0;
            bool rest_strong = true;
            for (int i = 0; i < L; ++i) {
                bool st = strong(early(i), later(i));
                strong_pairs += st;
                if (i > 0) rest_strong = rest_strong && st;
            }
            if (!(strong(early(0), later(0)) || (L >= 3 && rest_strong))) continue;
            if (strong_pairs < std::max(2, L - 1)) continue;
            bool ok = true;
            for (int i = 0; ok && i < L; ++i) {
                const Entry& m = M[size_t(s + i)];
                ok = none(m) || at(m) == refs[size_t(i)] || sim(R[size_t(at(m))], later(i)) >= 1;
            }
            if (!ok) continue;
            std::fill(M.begin() + (j - L), M.begin() + j, NONE);
            for (int i = 0; i < L; ++i) M[size_t(s + i)] = refs[size_t(i)];
            for (int y = s + L; y < n; ++y) {
                if (none(M[size_t(y)])) continue;
                if (std::find(refs.begin(), refs.end(), at(M[size_t(y)])) == refs.end()) break;
                M[size_t(y)] = NONE;
            }
            return j - L;
        }
    }
    return -1;
}

}  // namespace

void fix_takes(std::span<const ustr> R, std::span<const ustr> H, std::span<Matches::value_type> M,
               std::span<const Times::value_type> T) {
    const int n = int(H.size());
    insertion_pass(R, H, T, M);
    // A sweep ends at its first repair and the next one starts over from the
    // first run. Whether a run is repaired depends only on the entries from
    // 6 before it to 5 after its first token past the end, so the runs that
    // end well before the first entry a repair changed would fail again: the
    // next sweep starts at the run that begins before that margin.
    int from = 0;
    bool changed = true;
    for (int guard = 0; changed && guard < 3 * n + 10;) {
        changed = false;
        ++guard;
        for (auto r = next_run(M, from); r.first < n; r = next_run(M, r.second)) {
            if (int c = retake_at(R, H, M, r.first, r.second); c >= 0) {
                changed = true;
                from = std::max(0, c - 6);
                while (from > 0 && none(M[size_t(from - 1)])) --from;
                break;
            }
        }
    }
}

// ---- Last take wins ----

std::vector<Skipped> last_take_wins(std::span<const ustr> R, std::span<const ustr> H,
                                    std::span<const Times::value_type> T, std::span<Matches::value_type> M) {
    const int n = int(H.size());
    std::vector<Skipped> skipped;
    int j = n - 1;
    while (j >= 0) {
        if (!none(M[size_t(j)])) {
            --j;
            continue;
        }
        int k = j;
        while (k >= 0 && none(M[size_t(k)])) --k;
        int a = k + 1, b = j + 1;
        if (b < n && !none(M[size_t(b)])) {
            int r = at(M[size_t(b)]) - 1, x = b - 1, last = -1;
            bool miss = false;
            while (x >= a && r >= 0) {
                if (strong(R[size_t(r)], H[size_t(x)])) {
                    M[size_t(x)] = r;
                    last = r;
                    --x;
                    --r;
                    miss = false;
                } else if (!miss && x - 1 >= a && strong(R[size_t(r)], H[size_t(x - 1)])) {
                    --x;  // an extra heard word stays unmatched
                    miss = true;
                } else if (!miss && r - 1 >= 0 && strong(R[size_t(r - 1)], H[size_t(x)])) {
                    skipped.push_back({T[size_t(x)].first, R[size_t(r)]});
                    --r;
                    miss = true;
                } else {
                    break;
                }
            }
            // The earlier reading loses what the last take now holds.
            if (last >= 0)
                for (int y = 0; y < a; ++y)
                    if (!none(M[size_t(y)]) && at(M[size_t(y)]) >= last) M[size_t(y)] = NONE;
        }
        j = k;
    }
    for (int i = 1; i < n - 1; ++i) {
        size_t u = size_t(i);
        if (!none(M[u]) && none(M[u + 1]) && H[u].size() <= 2 && T[u + 1].first - T[u].second < 0.25 &&
            !none(M[u - 1]) && T[u].first - T[u - 1].second > 0.1) {
            skipped.push_back({T[u].first, H[u]});
            M[u] = NONE;
        }
    }
    return skipped;
}

// ---- Retake windows ----

std::vector<Span> dubs_win(std::span<const ustr> R, std::span<const int> En, std::span<const ustr> H,
                           std::span<const Times::value_type> T, std::span<Matches::value_type> M, const Segs& segs) {
    const int n = int(H.size()), nr = int(R.size());
    std::vector<std::pair<double, double>> D;
    for (const Seg& s : segs)
        if (s.c < 0) D.push_back({s.b, s.b + s.d});
    if (D.empty()) return {};
    std::vector<double> st;
    for (const auto& t : T) st.push_back(t.first);

    std::vector<Span> spans;
    for (auto [b, e] : D) {
        std::vector<int> J;
        for (size_t j = size_t(std::lower_bound(st.begin(), st.end(), b - 0.01) - st.begin()); j < st.size(); ++j) {
            if (!(st[j] < e + 0.01)) continue;
            double mid = (T[j].first + T[j].second) / 2;
            if (b <= mid && mid <= e) J.push_back(int(j));
        }
        std::vector<int> ms;
        for (int j : J)
            if (!none(M[size_t(j)])) ms.push_back(at(M[size_t(j)]));
        if (J.size() < 3 || ms.empty()) continue;
        int lo = std::max(0, *std::min_element(ms.begin(), ms.end()) - 40);
        int hi = std::min(nr, *std::max_element(ms.begin(), ms.end()) + 40);
        std::vector<ustr> hw;
        for (int j : J) hw.push_back(H[size_t(j)]);
        const int nh = int(hw.size());
        Interned t = intern(R.subspan(size_t(lo), size_t(hi - lo)), hw);
        std::vector<seqmatch::Match> bl;
        size_t matched = 0;
        for (const seqmatch::Match& m : seqmatch::matching_blocks(t.a, t.b, false))
            if (m.size >= 2) {
                bl.push_back(m);
                matched += m.size;
            }
        if (bl.empty() || matched < size_t(std::max(2, int(J.size()) / 3))) continue;
        int ra = lo + int(bl.front().a), ha = int(bl.front().b);
        int rb = lo + int(bl.back().a + bl.back().size), hb = int(bl.back().b + bl.back().size);
        while (rb < nr && hb < nh) {
            if (strong(R[size_t(rb)], hw[size_t(hb)])) {
                ++rb;
                ++hb;
            } else if (hb + 1 < nh && strong(R[size_t(rb)], hw[size_t(hb + 1)])) {
                ++rb;
                hb += 2;
            } else {
                break;
            }
        }
        // On to the sentence end, without comparing words.
        for (int k = 0; rb < nr && En[size_t(rb - 1)] == 0 && hb < nh && k < 3; ++k) {
            ++rb;
            ++hb;
        }
        while (ra > 0 && ha > 0) {
            if (strong(R[size_t(ra - 1)], hw[size_t(ha - 1)])) {
                --ra;
                --ha;
            } else if (ha > 1 && strong(R[size_t(ra - 1)], hw[size_t(ha - 2)])) {
                --ra;
                ha -= 2;
            } else {
                break;
            }
        }
        spans.push_back({J.front(), J.back() + 1, ra, rb});
    }

    // Pieces aligned on their own: the stretch before each earlier reading,
    // then the new piece; the earlier readings belong to none.
    struct Piece {
        int h0, h1, r0, r1;
    };
    std::vector<Piece> pieces;
    int hp = 0, rp = 0;
    for (const Span& s : spans) {
        if (s.ra < rp || s.j0 < hp) continue;
        std::span<const ustr> key = R.subspan(size_t(s.ra), size_t(std::min(3, nr - s.ra)));
        int s_old = s.j0;
        size_t longest = 0;
        for (uview k : key) longest = std::max(longest, k.size());
        if (key.size() == 3 && longest >= 4) {
            for (int x = s.j0 - 3; x >= hp; --x) {
                if (T[size_t(s.j0)].first - T[size_t(x)].first > 120) break;
                if (strong(H[size_t(x)], key[0]) && strong(H[size_t(x + 1)], key[1]) &&
                    strong(H[size_t(x + 2)], key[2]))
                    s_old = x;
            }
        }
        pieces.push_back({hp, s_old, rp, s.ra});
        pieces.push_back({s.j0, s.j1, s.ra, s.rb});
        hp = s.j1;
        rp = s.rb;
    }
    if (pieces.size() < 2) return {};
    pieces.push_back({hp, n, rp, nr});

    std::fill(M.begin(), M.end(), NONE);
    for (const Piece& p : pieces) {
        if (p.h1 <= p.h0 || p.r1 <= p.r0) continue;
        Tokens r(R.begin() + p.r0, R.begin() + p.r1), h(H.begin() + p.h0, H.begin() + p.h1);
        Times t(T.begin() + p.h0, T.begin() + p.h1);
        Matches m = align(r, h, &t).M;
        shift_v2(h, m);
        fix_takes(r, h, m, t);
        for (size_t i = 0; i < m.size(); ++i)
            if (!none(m[i])) M[size_t(p.h0) + i] = p.r0 + at(m[i]);
    }
    return spans;
}

// ---- Lone words ----

std::vector<Lone> lone_words(std::span<const ustr> R, std::span<const ustr> H,
                             std::span<const Times::value_type> T, std::span<Matches::value_type> M) {
    const int n = int(H.size());
    std::vector<Lone> out;
    // Most tokens read their book word as it stands, which spares the lookup.
    auto unlike = [&](size_t u) {
        if (none(M[u])) return false;
        const ustr& w = R[size_t(at(M[u]))];
        return H[u] != w && sim(w, H[u]) >= 1;
    };
    for (int j = 1; j < n - 1; ++j) {
        size_t u = size_t(j);
        if (!unlike(u)) continue;
        const int end = std::min(j + 25, n);
        bool tail = false;
        if (none(M[u - 1])) {
            for (int x = j + 1; !tail && x < end; ++x) {
                size_t v = size_t(x);
                tail = !none(M[v]) && strong(H[v], H[u]) && strong(H[v - 1], H[u - 1]);
            }
        } else if (unlike(u + 1)) {
            // A take broken off and read again in place of skipped book words:
            // the aligner gave it the end of what was skipped. Its first pair
            // recurs, both matched; the rest goes by the cascade.
            for (int x = j + 2; !tail && x + 1 < end; ++x) {
                size_t v = size_t(x);
                tail = !none(M[v]) && !none(M[v + 1]) && strong(H[v], H[u]) && strong(H[v + 1], H[u + 1]);
            }
        }
        if (tail) {
            out.push_back({T[u].first, H[u], "хвост дубля"});
            M[u] = NONE;
        }
    }
    for (int p = 1; p < n - 1; ++p) {
        size_t u = size_t(p);
        if (none(M[u]) || !text::contains(text::SMALL, R[size_t(at(M[u]))]) || !none(M[u + 1])) continue;
        if (T[u + 1].first - std::max(T[u].first, T[u].second) >= 0.2) continue;
        int q = p + 1;
        while (q < n && none(M[size_t(q)])) ++q;
        if (q >= n || at(M[size_t(q)]) != at(M[u]) + 1) continue;
        uview w = R[size_t(at(M[u]))];
        uview hq = H[size_t(q)];
        // The recogniser ran the short word into the next one.
        bool merged = hq.starts_with(w) && hq.size() > R[size_t(at(M[size_t(q)]))].size();
        if (!none(M[u - 1]) && T[u].first - T[u - 1].second < 0.15 && !merged) continue;
        int last = -1;
        for (int x = std::max(p + 1, q - 2); x < q; ++x) {
            uview hx = H[size_t(x)];
            if (T[size_t(q)].first - T[size_t(x)].second < 0.6 &&
                (strong(hx, w) || (!hx.empty() && hx[0] == w[0] && hx.size() <= 3)))
                last = x;
        }
        if (last >= 0) M[size_t(last)] = M[u];
        out.push_back({T[u].first, H[u], last >= 0 ? "из нового дубля" : "в вырез"});
        M[u] = NONE;
    }
    return out;
}

}  // namespace slv::align
