/*
 * Groups the counted cuts into runs by the gaps between them and reports the runs that are
 * crowded. For each such run it collects the matched heard words inside it and the nearest one on
 * either side, then takes the book stretch from the smallest to the largest matched token. A run
 * with no matched word nearby gives no entry.
 */
#include "clean/dense.h"

#include <algorithm>
#include <optional>
#include <tuple>

#include "base/utf.h"
#include "clean/consts.h"
#include "clean/window.h"

namespace slv::clean {

namespace {

bool counted(const audio::Cut& c) {
    // What matters for a pause is the time really removed: 0.5 s with 0.4 s kept removes 0.1 s and
    // does not count.
    return c.kind == "дубль" || c.kind == "звук" || (c.kind == "пауза" && c.end - c.start - c.keep > 0.15);
}

}  // namespace

std::vector<Crowded> dense(const audio::Ops& ops, const align::Tokens& H, const align::Times& T,
                           const align::Matches& M, const align::Tokens& R) {
    (void)H;
    std::vector<const audio::Cut*> cuts;
    for (const audio::Cut& c : ops)
        if (counted(c)) cuts.push_back(&c);
    std::vector<double> s(T.size()), e(T.size());
    for (size_t k = 0; k < T.size(); ++k) std::tie(s[k], e[k]) = T[k];
    const Window by_start(s, s), by_end(e, s);
    std::vector<Crowded> out;
    for (size_t i = 0; i < cuts.size();) {
        size_t j = i;
        bool crumb = false;
        // A gap of exactly DENSE_GAP already starts a new run.
        while (j + 1 < cuts.size() && cuts[j + 1]->start - cuts[j]->end < DENSE_GAP) {
            if (cuts[j + 1]->start - cuts[j]->end < DENSE_CRUMB) crumb = true;
            ++j;
        }
        if (int(j - i + 1) >= DENSE_N || crumb) {
            const double u = cuts[i]->start, v = cuts[j]->end;
            std::optional<int> a, b;
            // Widens a .. b to include the match of k; callers must have checked that M[k] is set.
            auto take = [&](size_t k) {
                a = std::min(a.value_or(*M[k]), *M[k]);
                b = std::max(b.value_or(*M[k]), *M[k]);
            };
            auto [f, l] = by_start.range(u - 0.05, v + 0.05);
            // The exact limits are tested again, since the range only narrows the candidates.
            for (size_t k = f; k < l; ++k)
                if (M[k] && s[k] >= u - 0.05 && e[k] <= v + 0.05) take(k);
            std::optional<size_t> before, after;
            std::tie(f, l) = by_end.range(u - DENSE_GAP, u + 0.05);
            for (size_t k = f; k < l; ++k)
                if (M[k] && e[k] >= u - DENSE_GAP && e[k] <= u + 0.05 && (!before || e[k] > e[*before])) before = k;
            std::tie(f, l) = by_start.range(v - 0.05, v + DENSE_GAP);
            for (size_t k = f; k < l; ++k)
                if (M[k] && s[k] >= v - 0.05 && s[k] <= v + DENSE_GAP && (!after || s[k] < s[*after])) after = k;
            if (before) take(*before);
            if (after) take(*after);
            if (a) {
                std::vector<ustr> words;
                // Cuts at 2.0-2.5 and 2.8-3.2 with one word per second match tokens 2 inside, 1
                // before and 4 after. Token 3 straddles the edge but is still named, as the range
                // is filled.
                for (int n = *a; n <= *b; ++n)
                    if (!R[size_t(n)].empty()) words.push_back(R[size_t(n)]);
                ustr text;
                for (size_t n = 0; n < std::min<size_t>(words.size(), 12); ++n) text += (n ? U" " : U"") + words[n];
                if (words.size() > 12) text += U" …";
                out.push_back({u, to_utf8(text), {*a, *b}});
            }
        }
        // The next run starts after this one whether or not it was reported, so no cut belongs to
        // two runs.
        i = j + 1;
    }
    return out;
}

}  // namespace slv::clean
