#include "report/judge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace slv::report {

std::vector<std::uint32_t> time_order(const TokenTimes& pairs) {
    std::vector<std::uint32_t> order(pairs.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return pairs[a].second < pairs[b].second; });
    return order;
}

namespace {

// The positions of `pairs` whose time lies within `reach` of t, and perhaps a
// few more, in list order; all of them without an order.
std::vector<std::uint32_t> near(const TokenTimes& pairs, const std::vector<std::uint32_t>* order, double t,
                                double reach) {
    std::vector<std::uint32_t> at;
    if (!order) {
        at.resize(pairs.size());
        for (std::uint32_t i = 0; i < at.size(); ++i) at[i] = i;
        return at;
    }
    // A margin past the reach, so that rounding at the window's edges never
    // leaves out a token the exact test below would take.
    const double lo = t - reach - 1e-6, hi = t + reach + 1e-6;
    auto it = std::lower_bound(order->begin(), order->end(), lo,
                               [&](std::uint32_t i, double x) { return pairs[i].second < x; });
    for (; it != order->end() && pairs[*it].second <= hi; ++it) at.push_back(*it);
    std::sort(at.begin(), at.end());
    return at;
}

const std::vector<std::uint32_t>* order_of(const View& v, const TokenTimes& pairs) {
    if (!v.order) return nullptr;
    const auto* order = &pairs == &v.WT ? &v.order->WT : &v.order->W0;
    // An order made for other lists is no order of these.
    return order->size() == pairs.size() ? order : nullptr;
}

bool heard_near(const View& v, const TokenTimes& pairs, uview word, double t) {
    for (std::uint32_t i : near(pairs, order_of(v, pairs), t, 1.5)) {
        const auto& [w, u] = pairs[i];
        if (w == word && std::abs(u - t) < 1.5) return true;
    }
    return false;
}

// The window's tokens in list order; a pair counts only when both of its
// tokens lie inside.
bool pair_heard(const View& v, const TokenTimes& pairs, double t, uview first, const ustr* second) {
    if (!second) return false;
    const ustr* prev = nullptr;
    for (std::uint32_t i : near(pairs, order_of(v, pairs), t, 2)) {
        const auto& [w, u] = pairs[i];
        if (std::abs(u - t) >= 2) continue;
        if (prev && *prev == first && w == *second) return true;
        prev = &w;
    }
    return false;
}

}  // namespace

bool agree(const View& v, uview word, double t) { return heard_near(v, v.WT, word, t); }

bool book_ok(const View& v, uview word, double t) {
    return heard_near(v, v.WT, word, t) || heard_near(v, v.W0, word, t);
}

bool heard_exact(const View& v, int j, int r) { return heard_near(v, v.W0, v.R[r], v.T[j].first); }

bool heard_in_context(const View& v, const std::vector<ustr>& R, int r, int z, double t) {
    const ustr* after = z + 1 < static_cast<int>(R.size()) ? &R[z + 1] : nullptr;
    for (const TokenTimes* list : {&v.WT, &v.W0}) {
        if (pair_heard(v, *list, t, R[z], after)) return true;
        if (r > 0 && pair_heard(v, *list, t, R[r - 1], &R[r])) return true;
    }
    return false;
}

bool opt(const View& v, int i) { return !v.Op.empty() && v.Op[i]; }

double missed_near(const View& v, int z) {
    for (size_t j = 0; j < v.M.size(); ++j)
        if (v.M[j] && *v.M[j] > z) return v.T[j].first;
    return v.dur;
}

std::vector<double> loose_times(const View& v) {
    std::vector<double> out;
    for (size_t j = 0; j < v.M.size(); ++j)
        if (!v.M[j]) out.push_back(v.T[j].first);
    return out;
}

bool loose_heard(const std::vector<double>& loose, double t) {
    for (double u : loose)
        if (std::abs(u - t) < 2.5) return true;
    return false;
}

}  // namespace slv::report
