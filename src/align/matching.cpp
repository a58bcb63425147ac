#include "align/matching.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <stdexcept>
#include <unordered_map>

#include "text/consts.h"
#include "text/similarity.h"

namespace slv::align {

namespace {

using text::FOREIGN;
using text::FOREIGN_COST;

constexpr size_t KW = 9;  // slots per position in the join tables: k = 0 … 8

// One piece: R[r0:r1] against H[h0:h1], with T and opt read at the same
// offsets. Indices inside are local to the piece.
struct Piece {
    const Tokens& R;
    const Tokens& H;
    const Times* T;
    const std::vector<bool>* opt;
    size_t r0, r1, h0, h1;
};

// The cost matrix needs (n + 1) × (m + 1) values; a size that cannot be
// allocated is an out-of-memory condition like any other.
size_t cells(size_t n, size_t m) {
    size_t w = m + 1;
    if (n + 1 != 0 && w > std::numeric_limits<size_t>::max() / (n + 1)) throw std::bad_alloc();
    size_t c = (n + 1) * w;
    if (c > std::vector<double>().max_size()) throw std::bad_alloc();
    return c;
}

Alignment align_piece(const Piece& p, std::vector<double>* Dout) {
    const size_t n = p.r1 - p.r0, m = p.h1 - p.h0;
    auto Rt = [&](size_t i) -> const ustr& { return p.R[p.r0 + i]; };
    auto Ht = [&](size_t j) -> const ustr& { return p.H[p.h0 + j]; };

    // Tokens as integers; every distinct book and heard token of the piece
    // gets one, so equal ids mean equal texts.
    std::unordered_map<uview, int> ids;
    std::vector<int> rid(n), hid(m), rc(n), hc(m);
    size_t dR = 0, dH = 0;
    {
        std::unordered_map<int, int> rcomp, hcomp;
        auto intern = [&](uview s) { return ids.try_emplace(s, static_cast<int>(ids.size())).first->second; };
        for (size_t i = 0; i < n; ++i) {
            rid[i] = intern(Rt(i));
            rc[i] = rcomp.try_emplace(rid[i], static_cast<int>(rcomp.size())).first->second;
        }
        for (size_t j = 0; j < m; ++j) {
            hid[j] = intern(Ht(j));
            hc[j] = hcomp.try_emplace(hid[j], static_cast<int>(hcomp.size())).first->second;
        }
        dR = rcomp.size();
        dH = hcomp.size();
    }
    auto lookup = [&](const ustr& s) {
        auto it = ids.find(s);
        return it == ids.end() ? -1 : it->second;
    };

    std::vector<double> dr(n);
    std::vector<char> foreign(n);
    for (size_t i = 0; i < n; ++i) {
        dr[i] = p.opt && p.r0 + i < p.opt->size() && (*p.opt)[p.r0 + i] ? text::OPT_COST : 1.0;
        foreign[i] = Rt(i) == FOREIGN;
    }

    std::vector<double> D(cells(n, m), 0.0);
    const size_t W = m + 1;

    // sim per pair of distinct tokens, asked of the memo once and kept here
    // as a small code: 0 not asked yet, else 1 + the index in vals.
    std::vector<uint8_t> code(dR * dH, 0);
    std::vector<double> vals;
    // Most pairs share too few letters for the similarity ratio to reach
    // 0.7 and cost 1 outright; letter counts show it without asking the memo
    // (which would keep every such pair). Counts go to 64 buckets: the 32
    // letters а … я, then every other character by its value; merging
    // characters into one bucket can only raise the shared count, so the
    // bound stays a bound. A token too long for byte counts has none.
    using Counts = std::array<uint8_t, 64>;
    auto counts = [](const ustr& t, Counts& c) {
        c.fill(0);
        if (t.size() > 255) return false;
        for (char32_t ch : t) ++c[ch >= U'а' && ch <= U'я' ? ch - U'а' : 32 + (ch & 31)];
        return true;
    };
    std::vector<Counts> rcount(dR), hcount(dH);
    std::vector<char> rcounted(dR, 0), hcounted(dH, 0);
    std::vector<size_t> rlen(dR), hlen(dH);
    for (size_t i = 0; i < n; ++i) {
        auto k = static_cast<size_t>(rc[i]);
        rcounted[k] = counts(Rt(i), rcount[k]);
        rlen[k] = Rt(i).size();
    }
    for (size_t j = 0; j < m; ++j) {
        auto k = static_cast<size_t>(hc[j]);
        hcounted[k] = counts(Ht(j), hcount[k]);
        hlen[k] = Ht(j).size();
    }
    auto surely_one = [&](size_t i, size_t j) {
        auto x = static_cast<size_t>(rc[i]), y = static_cast<size_t>(hc[j]);
        size_t length = rlen[x] + hlen[y];
        if (length == 0 || !rcounted[x] || !hcounted[y]) return false;
        // The matched characters are at most the shared ones, so the ratio
        // is at most this bound, computed the way the ratio is.
        const Counts &cx = rcount[x], &cy = hcount[y];
        unsigned common = 0;
        for (size_t k = 0; k < 64; ++k) common += std::min(cx[k], cy[k]);
        if (2.0 * static_cast<double>(common) / static_cast<double>(length) >= 0.7) return false;
        return Rt(i) != FOREIGN && !text::same(Rt(i), Ht(j));
    };
    auto simv = [&](size_t i, size_t j) -> double {
        uint8_t& c = code[static_cast<size_t>(rc[i]) * dH + static_cast<size_t>(hc[j])];
        if (c != 0 && c != 255) return vals[c - 1];
        double s = surely_one(i, j) ? 1.0 : text::sim(Rt(i), Ht(j));
        if (c == 255) return s;
        for (size_t v = 0; v < vals.size(); ++v)
            if (vals[v] == s) {
                c = static_cast<uint8_t>(v + 1);
                return s;
            }
        if (vals.size() < 254) {
            vals.push_back(s);
            c = static_cast<uint8_t>(vals.size());
        } else {
            c = 255;
        }
        return s;
    };

    // Book joins: R[i-k] … R[i-1] joined, for 1-based i and the k the fill
    // tries there; its id when a token has that text, its length, whether
    // every part has 3 characters or more.
    std::vector<int> bj((n + 1) * KW, -1);
    std::vector<size_t> blen((n + 1) * KW, 0);
    std::vector<char> bmin3((n + 1) * KW, 0);
    for (size_t i = 1; i <= n; ++i) {
        size_t kmax = foreign[i - 1] ? 8 : 4;
        ustr s = Rt(i - 1);
        bool min3 = s.size() >= 3;
        for (size_t k = 2; k <= kmax && k <= i; ++k) {
            const ustr& part = Rt(i - k);
            s.insert(0, part);
            min3 = min3 && part.size() >= 3;
            bj[i * KW + k] = lookup(s);
            blen[i * KW + k] = s.size();
            bmin3[i * KW + k] = min3;
        }
    }
    auto joined = [&](size_t i, size_t k) {
        ustr s;
        for (size_t t = i - k; t < i; ++t) s += Rt(t);
        return s;
    };
    // Heard joins onto a plain book token (k = 2 … 4): H[j-k] … H[j-1]
    // joined, by id, -1 when no token has that text.
    std::vector<int> hj((m + 1) * KW, -1);
    for (size_t j = 2; j <= m; ++j) {
        ustr s = Ht(j - 1);
        for (size_t k = 2; k <= 4 && k <= j; ++k) {
            s.insert(0, Ht(j - k));
            hj[j * KW + k] = lookup(s);
        }
    }
    std::vector<char> hlong(m);
    for (size_t j = 0; j < m; ++j) hlong[j] = Ht(j).size() > 8;
    std::unordered_map<uint64_t, bool> strong_memo;

    // jr(i, j, k): H[j-1] stands for R[i-k] … R[i-1]. The conditions of
    // _close are a plain conjunction, so the cheap ones go first.
    auto jr = [&](size_t i, size_t j, size_t k) {
        if (k > i || j < 1) return false;
        const size_t s = i * KW + k;
        if (bj[s] >= 0 && bj[s] == hid[j - 1]) return true;
        if (!hlong[j - 1] || !bmin3[s]) return false;
        const ustr& y = Ht(j - 1);
        if (Rt(i - k)[0] != y[0]) return false;
        size_t lx = blen[s], ly = y.size();
        if ((lx > ly ? lx - ly : ly - lx) > 2) return false;
        uint64_t key = static_cast<uint64_t>(s) * (dH + 1) + static_cast<uint64_t>(hc[j - 1]);
        auto [it, fresh] = strong_memo.try_emplace(key, false);
        if (fresh) it->second = text::strong(joined(i, k), y);
        return it->second;
    };
    // jh(i, j, k): H[j-k] … H[j-1] together make R[i-1].
    auto jh = [&](size_t i, size_t j, size_t k) {
        if (k > j || i < 1) return false;
        return foreign[i - 1] || hj[j * KW + k] == rid[i - 1];
    };

    // Columns right before a pause of SKIP_GAP, never the first or the last.
    std::vector<int> gapidx(W, -1);
    std::vector<std::pair<double, size_t>> colmin;
    std::vector<std::vector<size_t>> skip;
    constexpr size_t NOSKIP = static_cast<size_t>(-1);
    if (p.T) {
        for (size_t j = 1; j + 1 <= m; ++j) {
            const auto& t = *p.T;
            if (t[p.h0 + j].first - t[p.h0 + j - 1].second >= text::SKIP_GAP) {
                gapidx[j] = static_cast<int>(colmin.size());
                colmin.emplace_back(static_cast<double>(j), 0);
                skip.emplace_back(n + 1, NOSKIP);
            }
        }
    }

    for (size_t j = 0; j <= m; ++j) D[j] = static_cast<double>(j);
    for (size_t i = 1; i <= n; ++i) D[i * W] = D[(i - 1) * W] + dr[i - 1];

    for (size_t i = 1; i <= n; ++i) {
        const double* Dp = &D[(i - 1) * W];
        double* Dc = &D[i * W];
        const double dri = dr[i - 1];
        const size_t kmax = foreign[i - 1] ? 8 : 4;
        const double fc = foreign[i - 1] ? FOREIGN_COST : 0.0;
        for (size_t j = 1; j <= m; ++j) {
            double v = Dp[j - 1] + simv(i - 1, j - 1);
            double c = Dp[j] + dri;
            if (c < v) v = c;
            c = Dc[j - 1] + 1.0;
            if (c < v) v = c;
            for (size_t k = 2; k <= kmax; ++k) {
                if (jr(i, j, k)) {
                    c = D[(i - k) * W + j - 1];
                    if (c < v) v = c;
                }
                if (jh(i, j, k)) {
                    c = Dp[j - k] + fc;
                    if (c < v) v = c;
                }
            }
            if (int g = gapidx[j]; g >= 0) {
                auto& [cm, ic] = colmin[static_cast<size_t>(g)];
                if (cm + 1 < v) {
                    v = cm + 1;
                    skip[static_cast<size_t>(g)][i] = ic;
                }
                if (v < cm) colmin[static_cast<size_t>(g)] = {v, i};
            }
            Dc[j] = v;
        }
    }

    // Backtrace from the end; the first fitting rule wins, which settles
    // ties between equally cheap alignments.
    Alignment out;
    out.M.assign(m, std::nullopt);
    auto at = [&](size_t i, size_t j) { return D[i * W + j]; };
    size_t i = n, j = m;
    while (i > 0 && j > 0) {
        const double here = at(i, j);
        if (int g = gapidx[j]; g >= 0) {
            size_t from = skip[static_cast<size_t>(g)][i];
            if (from != NOSKIP && here == at(from, j) + 1) {
                i = from;
                continue;
            }
        }
        const size_t kmax = foreign[i - 1] ? 8 : 4;
        const double fc = foreign[i - 1] ? FOREIGN_COST : 0.0;
        bool joined_step = false;
        for (size_t k = 2; k <= kmax && !joined_step; ++k) {
            if (jr(i, j, k) && here == at(i - k, j - 1)) {
                out.M[j - 1] = static_cast<int>(i - 1);
                out.cover.set(static_cast<int>(j - 1), static_cast<int>(k));
                i -= k;
                j -= 1;
                joined_step = true;
            } else if (jh(i, j, k) && here == at(i - 1, j - k) + fc) {
                for (size_t y = j - k; y < j; ++y) {
                    out.M[y] = static_cast<int>(i - 1);
                    out.cover.set(static_cast<int>(y), -1);
                }
                i -= 1;
                j -= k;
                joined_step = true;
            }
        }
        if (joined_step) continue;
        if (here == at(i - 1, j - 1) + simv(i - 1, j - 1)) {
            out.M[j - 1] = static_cast<int>(i - 1);
            --i;
            --j;
        } else if (here == at(i - 1, j) + dr[i - 1]) {
            --i;
        } else {
            --j;
        }
    }
    if (Dout) *Dout = std::move(D);
    return out;
}

}  // namespace

std::vector<Point> _pieces(const Tokens& R, const Tokens& H, const Times* T) {
    const size_t n = R.size(), m = H.size();
    std::vector<Point> pts{{0, 0}};
    for (const Point& c : _cuts(R, H, T, 0, n, 0, m, text::ANCHOR, text::CHUNK)) pts.push_back(c);
    pts.emplace_back(n, m);
    std::vector<Point> fine{{0, 0}};
    for (size_t k = 0; k + 1 < pts.size(); ++k) {
        auto [r0, h0] = pts[k];
        auto [r1, h1] = pts[k + 1];
        // At most a book's by a recording's tokens: no overflow in 64 bits.
        if (static_cast<unsigned long long>(r1 - r0) * (h1 - h0) >
            static_cast<unsigned long long>(text::CHUNK_CELLS))
            for (const Point& c : _cuts(R, H, T, r0, r1, h0, h1, 5, text::CHUNK / 3)) fine.push_back(c);
        fine.emplace_back(r1, h1);
    }
    return fine;
}

Alignment align(const Tokens& R, const Tokens& H, const Times* T, const std::vector<bool>* opt) {
    if (T && T->size() < H.size()) throw std::invalid_argument("align: fewer times than heard tokens");
    const std::vector<bool>* o = opt && !opt->empty() ? opt : nullptr;
    std::vector<Point> fine = _pieces(R, H, T);
    Alignment out;
    out.M.assign(H.size(), std::nullopt);
    for (size_t k = 0; k + 1 < fine.size(); ++k) {
        auto [r0, h0] = fine[k];
        auto [r1, h1] = fine[k + 1];
        Alignment piece = align_piece(Piece{R, H, T, o, r0, r1, h0, h1}, nullptr);
        for (size_t j = 0; j < piece.M.size(); ++j)
            if (piece.M[j]) out.M[h0 + j] = static_cast<int>(r0) + *piece.M[j];
        for (const auto& [j, v] : piece.cover) out.cover.set(static_cast<int>(h0) + j, v);
        text::sim_clear();
    }
    return out;
}

Alignment _align(const Tokens& R, const Tokens& H, const Times* T, const std::vector<bool>* opt,
                 std::vector<double>* D) {
    if (T && T->size() < H.size()) throw std::invalid_argument("_align: fewer times than heard tokens");
    return align_piece(Piece{R, H, T, opt && !opt->empty() ? opt : nullptr, 0, R.size(), 0, H.size()}, D);
}

}  // namespace slv::align
