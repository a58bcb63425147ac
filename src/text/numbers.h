#pragma once
// Numbers: number tokens, folding of number runs, ranges and foreign-word runs
// in parallel lists, the ordinal reading of chapter numbers and the spoken
// forms of each canonical ordinal.
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "text/roman.h"

namespace slv::text {

// A number word or digits (never FOREIGN, never NUM itself).
bool is_num(uview t);

// Canonical ordinal form ("первая", "третья", "сотая") to every form a
// narrator may say for it, the canonical form included.
const std::map<ustr, std::set<ustr>, std::less<>>& NUM_ALIAS();

// The ordinal reading of a chapter number: 1 "первая", 21 "двадцать"
// "первая", 125 "сто" "двадцать" "пятая"; outside 1..199 the number in digits.
std::vector<ustr> number_words(long long n);

// The folding of a token list: the folded tokens and, per folded token, the
// half-open range of original positions it stands for.
struct Folding {
    std::vector<ustr> toks;
    std::vector<std::pair<size_t, size_t>> groups;
};
Folding fold_groups(const std::vector<ustr>& toks);

// One parallel list folded group by group: a list of a length other than the
// folded token list's source comes back empty. Strings join their non-empty
// values with spaces, pairs take the first element of the first and the
// second of the last, anything else the group's last value.
template <class T>
std::vector<T> fold_list(const std::vector<T>& par, const Folding& f, size_t n) {
    std::vector<T> out;
    if (par.empty() || par.size() != n) return out;
    out.reserve(f.groups.size());
    for (auto [i, k] : f.groups) {
        if constexpr (std::is_same_v<T, ustr>) {
            ustr s;
            for (size_t j = i; j < k; ++j) {
                if (par[j].empty()) continue;
                if (!s.empty()) s += U' ';
                s += par[j];
            }
            out.push_back(std::move(s));
        } else if constexpr (requires { par[0].first; par[0].second; }) {
            out.push_back(T{par[i].first, par[k - 1].second});
        } else {
            out.push_back(par[k - 1]);
        }
    }
    return out;
}

// Folds every run of number tokens, every number range and every run of
// FOREIGN into one token (NUM or FOREIGN), in toks and group for group in
// each parallel list. Returns the folded tokens followed by the folded lists.
template <class... Ps>
std::tuple<std::vector<ustr>, std::vector<Ps>...> fold_numbers(const std::vector<ustr>& toks,
                                                                const std::vector<Ps>&... par) {
    Folding f = fold_groups(toks);
    return {std::move(f.toks), fold_list(par, f, toks.size())...};
}

}  // namespace slv::text
