#include "align/range.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "base/seqmatch.h"

namespace slv::align {

namespace {

constexpr size_t LONG = 4;        // tokens in a long block
constexpr size_t REAL_CHARS = 4;  // characters of a substantial block
constexpr size_t WIDEN_GAP = 6;   // largest gap widening crosses
constexpr size_t HEAD_LOOK = 12;  // heard tokens the heading step looks at
constexpr size_t HEAD_BACK = 8;   // how far before the first long block it may go

}  // namespace

Range select_range(const Tokens& R, const std::vector<int>& E, const Tokens& H) {
    // Equality is all that counts, so tokens become integers.
    std::unordered_map<uview, int> ids;
    auto intern = [&](const Tokens& xs) {
        std::vector<int> out;
        out.reserve(xs.size());
        for (const ustr& x : xs) out.push_back(ids.try_emplace(x, static_cast<int>(ids.size())).first->second);
        return out;
    };
    std::vector<int> r = intern(R), h = intern(H);
    const seqmatch::SequenceMatcher sm(r, h, false);
    std::vector<seqmatch::Match> allb;
    for (const seqmatch::Match& b : sm.get_matching_blocks())
        if (b.size > 0) allb.push_back(b);

    std::vector<size_t> bl;  // positions in allb of the long blocks
    for (size_t k = 0; k < allb.size(); ++k)
        if (allb[k].size >= LONG) bl.push_back(k);
    if (bl.empty()) throw UserError("Запись не похожа на этот текст: совпадений не нашлось.");

    auto real = [&](const seqmatch::Match& b) {
        size_t chars = 0;
        for (size_t t = 0; t < b.size; ++t) chars += R[b.a + t].size();
        return chars >= REAL_CHARS;
    };

    const seqmatch::Match& first = allb[bl.front()];
    const seqmatch::Match& last = allb[bl.back()];
    size_t a = first.a, z = last.a + last.size, hz = last.b + last.size;
    // Blocks are ordered in both sequences, so the differences below are
    // never negative.
    for (size_t k = bl.back() + 1; k < allb.size(); ++k) {
        const seqmatch::Match& b = allb[k];
        if (b.a - z > WIDEN_GAP || b.b - hz > WIDEN_GAP) break;
        if (real(b)) {
            z = b.a + b.size;
            hz = b.b + b.size;
        }
    }
    size_t ha = first.b;
    for (size_t k = bl.front(); k-- > 0;) {
        const seqmatch::Match& b = allb[k];
        if (a - (b.a + b.size) > WIDEN_GAP || ha - (b.b + b.size) > WIDEN_GAP) break;
        if (real(b)) {
            a = b.a;
            ha = b.b;
        }
    }
    std::unordered_set<uview> head(H.begin(), H.begin() + static_cast<std::ptrdiff_t>(std::min(H.size(), HEAD_LOOK)));
    while (a > 0 && head.contains(R[a - 1]) && first.a - a < HEAD_BACK) --a;

    Range out;
    out.a = a;
    out.R.assign(R.begin() + static_cast<std::ptrdiff_t>(a), R.begin() + static_cast<std::ptrdiff_t>(z));
    size_t ez = std::min(z, E.size()), ea = std::min(a, ez);
    out.E.assign(E.begin() + static_cast<std::ptrdiff_t>(ea), E.begin() + static_cast<std::ptrdiff_t>(ez));
    return out;
}

}  // namespace slv::align
