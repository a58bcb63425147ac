/*
 * Decides whether two word tokens match and what a mismatch costs. Both the graded cost and the
 * near-match test ask for equality first and fall back on the sequence ratio. Costs are kept in a
 * static map that grows until it is cleared.
 */
#include "text/similarity.h"

#include <functional>
#include <unordered_map>

#include "base/seqmatch.h"
#include "text/consts.h"
#include "text/numbers.h"

namespace slv::text {

namespace {

bool alias_of(uview canonical, uview form) {
    const auto& table = NUM_ALIAS();
    auto it = table.find(canonical);
    return it != table.end() && it->second.contains(ustr(form));
}

// The memo of sim, keyed by the pair in argument order. Lookups take the two
// views as they come, so a remembered pair costs no allocation.
struct PairView {
    uview a, b;
};
struct Key {
    ustr a, b;
};
struct KeyHash {
    using is_transparent = void;
    // The hash of a is mixed into that of b, so swapped pairs usually land apart. Stored keys must
    // hash exactly like views, or lookups would miss them; the Key overload therefore delegates
    // here.
    size_t operator()(PairView k) const {
        size_t h = std::hash<uview>{}(k.a);
        return h ^ (std::hash<uview>{}(k.b) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
    size_t operator()(const Key& k) const { return (*this)(PairView{k.a, k.b}); }
};
struct KeyEq {
    using is_transparent = void;
    static PairView view(const Key& k) { return {k.a, k.b}; }
    static PairView view(PairView k) { return k; }
    template <class X, class Y>
    bool operator()(const X& x, const Y& y) const {
        PairView p = view(x), q = view(y);
        return p.a == q.a && p.b == q.b;
    }
};
using Memo = std::unordered_map<Key, double, KeyHash, KeyEq>;

Memo& memo() {
    static Memo m;
    return m;
}

}  // namespace

bool same(uview a, uview b) {
    if (a.starts_with(U'~') || b.starts_with(U'~')) {
        // After the swap a is a stem, so one prefix test serves both orders. Two different stems
        // never match: "~писа" does not begin with "пис".
        if (b.starts_with(U'~')) std::swap(a, b);
        return a == b || b.starts_with(a.substr(1));
    }
    return a == b || alias_of(a, b) || alias_of(b, a);
}

double sim(uview a, uview b) {
    Memo& m = memo();
    if (auto it = m.find(PairView{a, b}); it != m.end()) return it->second;
    double cost;
    if (same(a, b))
        cost = a.size() == 2 && a[0] == U'~' ? FOREIGN_COST : 0.0;
    else if (a == FOREIGN)
        cost = FOREIGN_COST;
    else
        cost = seqmatch::ratio(a, b) >= 0.7 ? 0.35 : 1.0;
    m.emplace(Key{ustr(a), ustr(b)}, cost);
    return cost;
}

void sim_clear() { memo().clear(); }

size_t sim_memo_size() { return memo().size(); }

bool strong(uview a, uview b) { return same(a, b) || seqmatch::ratio(a, b) >= 0.85; }

}  // namespace slv::text
