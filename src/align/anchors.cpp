#include "align/anchors.h"

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "text/consts.h"

namespace slv::align {

namespace {

// Tokens as integers, equal strings equal integers.
class Interner {
public:
    int id(uview s) { return ids_.try_emplace(s, static_cast<int>(ids_.size())).first->second; }
    std::optional<int> find(uview s) const {
        auto it = ids_.find(s);
        if (it == ids_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::unordered_map<uview, int> ids_;
};

// The n-grams of a window keyed by where they start in one id array.
struct Grams {
    const std::vector<int>& ids;
    size_t n;
    size_t operator()(size_t p) const {
        size_t h = n;
        for (size_t t = 0; t < n; ++t)
            h ^= std::hash<int>{}(ids[p + t]) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
    bool operator()(size_t p, size_t q) const {
        return std::equal(ids.begin() + static_cast<std::ptrdiff_t>(p),
                          ids.begin() + static_cast<std::ptrdiff_t>(p + n),
                          ids.begin() + static_cast<std::ptrdiff_t>(q));
    }
};
constexpr size_t NONE = static_cast<size_t>(-1);
using Once = std::unordered_map<size_t, size_t, Grams, Grams>;

// once(X, a, b): each n-gram of ids[a:b] to where it starts, NONE when it
// starts at two or more positions. `base` turns keys back into positions.
Once once(const std::vector<int>& ids, size_t n, size_t a, size_t b, size_t base) {
    Grams g{ids, n};
    Once m(16, g, g);
    if (b < a + n) return m;
    m.reserve(b - a - n + 1);
    for (size_t p = a; p + n <= b; ++p) {
        auto [it, fresh] = m.try_emplace(p, p - base);
        if (!fresh) it->second = NONE;
    }
    return m;
}

}  // namespace

std::vector<Point> _anchors(const Tokens& R, const Tokens& H, size_t n, size_t r0,
                            std::optional<size_t> r1_, size_t h0, std::optional<size_t> h1_) {
    size_t r1 = std::min(r1_.value_or(R.size()), R.size());
    size_t h1 = std::min(h1_.value_or(H.size()), H.size());
    if (n == 0 || r0 >= r1 || h0 >= h1) return {};
    // Both windows in one id array: the book's first, then the heard one's.
    Interner in;
    std::vector<int> ids;
    ids.reserve((r1 - r0) + (h1 - h0));
    for (size_t p = r0; p < r1; ++p) ids.push_back(in.id(R[p]));
    for (size_t p = h0; p < h1; ++p) ids.push_back(in.id(H[p]));
    const size_t hbase = r1 - r0;
    Once rr = once(ids, n, 0, hbase, 0);
    Once hh = once(ids, n, hbase, ids.size(), hbase);

    std::vector<Point> cand;  // (heard, book)
    for (const auto& [key, j] : hh) {
        if (j == NONE) continue;
        auto it = rr.find(key);
        if (it == rr.end() || it->second == NONE) continue;
        cand.emplace_back(h0 + j, r0 + it->second);
    }
    std::sort(cand.begin(), cand.end());

    // Longest chain with book positions strictly increasing (patience).
    std::vector<size_t> tails, idx;
    std::vector<size_t> prev(cand.size(), NONE);
    for (size_t k = 0; k < cand.size(); ++k) {
        size_t i = cand[k].second;
        size_t x = static_cast<size_t>(std::lower_bound(tails.begin(), tails.end(), i) - tails.begin());
        if (x == tails.size()) {
            tails.push_back(i);
            idx.push_back(k);
        } else {
            tails[x] = i;
            idx[x] = k;
        }
        prev[k] = x > 0 ? idx[x - 1] : NONE;
    }
    std::vector<Point> out;
    if (idx.empty()) return out;
    for (size_t k = idx.back(); k != NONE; k = prev[k]) out.emplace_back(cand[k].second, cand[k].first);
    std::reverse(out.begin(), out.end());
    return out;
}

std::vector<Point> _cuts(const Tokens& R, const Tokens& H, const Times* T, size_t r0, size_t r1,
                         size_t h0, size_t h1, size_t n, size_t size) {
    h1 = std::min(h1, H.size());
    Interner in;
    std::vector<int> ids;  // ids[k - h0] for heard positions of the window
    for (size_t k = h0; k < h1; ++k) ids.push_back(in.id(H[k]));
    auto bigram = [](int x, int y) { return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y); };
    std::unordered_map<uint64_t, std::vector<size_t>> pairs;
    for (size_t k = h0; k + 1 < h1; ++k) pairs[bigram(ids[k - h0], ids[k + 1 - h0])].push_back(k);

    auto id_at = [&](size_t k) -> std::optional<int> {
        if (k >= h0 && k < h1) return ids[k - h0];
        return in.find(H[k]);
    };
    auto again = [&](size_t k) {
        if (k + 1 >= H.size()) return false;
        std::optional<int> x = id_at(k), y = id_at(k + 1);
        if (!x || !y) return false;
        auto it = pairs.find(bigram(*x, *y));
        if (it == pairs.end()) return false;
        const std::vector<size_t>& ps = it->second;
        // Positions are compared as signed numbers: k - REPEAT_SPAN may fall
        // before the start of the recording.
        auto lo = static_cast<long long>(k) - text::REPEAT_SPAN;
        size_t p = static_cast<size_t>(std::lower_bound(ps.begin(), ps.end(), lo, [](size_t v, long long t) { return static_cast<long long>(v) < t; }) - ps.begin());
        return p + 1 < ps.size() && ps[p + 1] <= k + text::REPEAT_SPAN;
    };

    std::vector<Point> cuts;
    const size_t c = n / 2;
    for (const auto& [i, j] : _anchors(R, H, n, r0, r1, h0, h1)) {
        size_t ri = i + c, hj = j + c;
        const size_t lh = cuts.empty() ? h0 : cuts.back().second;
        if (hj - lh < size) continue;
        if (T && hj > 0 && (*T)[hj].first - (*T)[hj - 1].second >= text::SKIP_GAP) continue;
        // Middles lie at least n // 2 tokens into the window; hj - 2 is
        // tested only when it exists.
        if ((hj >= 2 && again(hj - 2)) || again(hj - 1) || again(hj)) continue;
        cuts.emplace_back(ri, hj);
    }
    return cuts;
}

}  // namespace slv::align
