/*
 * Turns a moment in the recording into an excerpt of book words with the place marked. A time
 * first becomes a book position through the heard tokens mapped in M, and the words around that
 * position are then joined into one string. Book positions index R and src(v) alike, so a match
 * found in R can be shown from O.
 */
#include "report/context.h"

#include <algorithm>
#include <cmath>

#include "base/py.h"

namespace slv::report {

namespace {

const ustr OPEN = U"⟦", CLOSE = U"⟧";

// Non-empty entries of s at positions lo … hi − 1 (clipped to the list).
std::vector<ustr> words_in(const std::vector<ustr>& s, int lo, int hi) {
    std::vector<ustr> out;
    for (int i = std::max(lo, 0); i < std::min<int>(hi, s.size()); ++i)
        if (!s[i].empty()) out.push_back(s[i]);
    return out;
}

ustr joined(std::vector<ustr> pre, ustr mid, const std::vector<ustr>& post) {
    pre.push_back(std::move(mid));
    pre.insert(pre.end(), post.begin(), post.end());
    return py::join(U" ", pre);
}

}  // namespace

const std::vector<ustr>& src(const View& v) { return v.O.empty() ? v.R : v.O; }

std::optional<int> nearest(const View& v, double t) {
    std::optional<int> best;
    double d = 0;
    for (size_t j = 0; j < v.M.size(); ++j) {
        if (!v.M[j]) continue;
        double e = std::abs(v.T[j].first - t);
        if (!best || e < d) best = static_cast<int>(j), d = e;
    }
    return best;
}

ustr line(const View& v, int a_, int b_, int n, const std::optional<ustr>& insert) {
    // An empty entry belongs to the word before it: with "Ростов-на-Дону" at 5 and empty entries
    // at 6 and 7, a_ = 7 moves back to 5.
    const std::vector<ustr>& s = src(v);
    while (a_ > 0 && a_ < static_cast<int>(s.size()) && s[a_].empty()) --a_;
    auto last_n = [n](std::vector<ustr> w) {
        if (static_cast<int>(w.size()) > n) w.erase(w.begin(), w.end() - n);
        return w;
    };
    auto first_n = [n](std::vector<ustr> w) {
        if (static_cast<int>(w.size()) > n) w.resize(n);
        return w;
    };
    if (!insert) {
        // Only 2n positions are looked at, so a long run of empty entries can leave fewer than n
        // words.
        std::vector<ustr> pre = last_n(words_in(s, a_ - 2 * n, a_));
        ustr mid = OPEN + py::join(U" ", words_in(s, a_, b_ + 1)) + CLOSE;
        return joined(std::move(pre), std::move(mid), first_n(words_in(s, b_ + 1, b_ + 1 + 2 * n)));
    }
    std::vector<ustr> pre = last_n(words_in(s, a_ - 2 * n, a_ + 1));
    return joined(std::move(pre), OPEN + *insert + CLOSE, first_n(words_in(s, a_ + 1, a_ + 1 + 2 * n)));
}

ustr line_at(const View& v, double t, uview word, uview heard) {
    std::optional<int> j0 = nearest(v, t);
    if (!j0) return {};
    int r0 = *v.M[*j0];
    if (word.empty() && !heard.empty()) {
        // The nearest token starts after t, so the insert goes behind the word before it; position
        // 0 has none and stays.
        if (v.T[*j0].first > t) r0 = std::max(0, r0 - 1);
        return line(v, r0, r0, 9, ustr(heard));
    }
    std::vector<ustr> toks = text::tokens(word);
    if (!toks.empty()) {
        const ustr& want = toks.front();
        // The distance grows from 0 to 7 with the earlier side tried first, so "лес" at 7 and 13
        // around 10 gives 7.
        for (int d = 0; d < 8; ++d)
            for (int r_ : {r0 - d, r0 + d})
                if (r_ >= 0 && r_ < static_cast<int>(v.R.size()) && v.R[r_] == want) return line(v, r_, r_);
    }
    return line(v, r0, r0);
}

}  // namespace slv::report
