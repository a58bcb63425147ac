/*
 * Turns the heard tokens into a set of words and a set of adjacent pairs, then walks each
 * paragraph left to right, copying a piece or joining it to the next. Comparisons use tokens,
 * while the output keeps the raw pieces with their case and punctuation.
 */
#include "text/heal.h"

#include <optional>
#include <unordered_set>

#include "base/py.h"
#include "text/tokens.h"

namespace slv::text {

namespace {

// Tokens hold no spaces, so one joins a heard pair into one key.
ustr pair_key(uview a, uview b) {
    ustr k(a);
    k += U' ';
    k += b;
    return k;
}

}  // namespace

Paras heal_spaces(const Paras& paragraphs, const std::vector<ustr>& H) {
    std::unordered_set<ustr> one(H.begin(), H.end());
    std::unordered_set<ustr> two;
    // The bound is k + 1 < size because size() - 1 would wrap round on an empty list.
    for (size_t k = 0; k + 1 < H.size(); ++k) two.insert(pair_key(H[k], H[k + 1]));
    auto heard_pair = [&](uview a, uview b) { return two.contains(pair_key(a, b)); };

    Paras out;
    out.reserve(paragraphs.size());
    for (const Para& p : paragraphs) {
        std::vector<ustr> w = py::split(p.text);
        std::vector<ustr> r;
        size_t i = 0;
        while (i < w.size()) {
            bool joined = false;
            // The first piece must be purely alphabetic, so "сло-" stays apart; the second may
            // carry punctuation, as in "во,".
            if (i + 1 < w.size() && py::isalpha(w[i])) {
                std::vector<ustr> ti = tokens(w[i]);
                std::vector<ustr> tn = tokens(w[i + 1]);
                if (ti.size() == 1 && tn.size() == 1) {
                    ustr c = tokens(w[i] + w[i + 1])[0];
                    std::optional<ustr> left, right;
                    // The left neighbour comes from the output, so a word just joined can support
                    // the next join.
                    if (!r.empty())
                        if (auto t = tokens(r.back()); !t.empty()) left = t.back();
                    if (i + 2 < w.size())
                        if (auto t = tokens(w[i + 2]); !t.empty()) right = t.front();
                    // "это сло во" joins if "слово" and the pair "это слово" were heard and "сло
                    // во" was not.
                    if (one.contains(c) && !heard_pair(ti[0], tn[0]) &&
                        ((left && heard_pair(*left, c)) || (right && heard_pair(c, *right)))) {
                        r.push_back(w[i] + w[i + 1]);
                        i += 2;
                        joined = true;
                    }
                }
            }
            if (!joined) {
                r.push_back(w[i]);
                i += 1;
            }
        }
        out.push_back(p.with_text(py::join(U" ", r)));
    }
    return out;
}

}  // namespace slv::text
