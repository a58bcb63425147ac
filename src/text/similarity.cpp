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

// The memo of sim, keyed by the pair in argument order. Tokens never hold
// U+0000, so it separates the two halves of the key.
std::unordered_map<ustr, double>& memo() {
    static std::unordered_map<ustr, double> m;
    return m;
}

}  // namespace

bool same(uview a, uview b) {
    if (a.starts_with(U'~') || b.starts_with(U'~')) {
        if (b.starts_with(U'~')) std::swap(a, b);
        return a == b || b.starts_with(a.substr(1));
    }
    return a == b || alias_of(a, b) || alias_of(b, a);
}

double sim(uview a, uview b) {
    ustr key;
    key.reserve(a.size() + b.size() + 1);
    key.append(a).push_back(U'\0');
    key.append(b);
    auto& m = memo();
    if (auto it = m.find(key); it != m.end()) return it->second;
    double cost;
    if (same(a, b))
        cost = a.size() == 2 && a[0] == U'~' ? FOREIGN_COST : 0.0;
    else if (a == FOREIGN)
        cost = FOREIGN_COST;
    else
        cost = seqmatch::ratio(a, b) >= 0.7 ? 0.35 : 1.0;
    m.emplace(std::move(key), cost);
    return cost;
}

void sim_clear() { memo().clear(); }

size_t sim_memo_size() { return memo().size(); }

bool strong(uview a, uview b) { return same(a, b) || seqmatch::ratio(a, b) >= 0.85; }

}  // namespace slv::text
