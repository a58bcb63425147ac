#include "report/judge.h"

#include <cmath>

namespace slv::report {

namespace {

bool heard_near(const TokenTimes& pairs, uview word, double t) {
    for (const auto& [w, u] : pairs)
        if (w == word && std::abs(u - t) < 1.5) return true;
    return false;
}

// The window's tokens in list order; a pair counts only when both of its
// tokens lie inside.
bool pair_heard(const TokenTimes& pairs, double t, uview first, const ustr* second) {
    if (!second) return false;
    const ustr* prev = nullptr;
    for (const auto& [w, u] : pairs) {
        if (std::abs(u - t) >= 2) continue;
        if (prev && *prev == first && w == *second) return true;
        prev = &w;
    }
    return false;
}

}  // namespace

bool agree(const View& v, uview word, double t) { return heard_near(v.WT, word, t); }

bool book_ok(const View& v, uview word, double t) {
    return heard_near(v.WT, word, t) || heard_near(v.W0, word, t);
}

bool heard_exact(const View& v, int j, int r) { return heard_near(v.W0, v.R[r], v.T[j].first); }

bool heard_in_context(const View& v, const std::vector<ustr>& R, int r, int z, double t) {
    const ustr* after = z + 1 < static_cast<int>(R.size()) ? &R[z + 1] : nullptr;
    for (const TokenTimes* list : {&v.WT, &v.W0}) {
        if (pair_heard(*list, t, R[z], after)) return true;
        if (r > 0 && pair_heard(*list, t, R[r - 1], &R[r])) return true;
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
