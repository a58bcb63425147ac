#include "base/seqmatch.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace slv::seqmatch {

template <class T>
void SequenceMatcher::init(std::span<const T> a, std::span<const T> b, bool autojunk) {
    if (b.size() >= std::numeric_limits<uint32_t>::max() / 2 ||
        a.size() >= std::numeric_limits<uint32_t>::max() / 2)
        throw std::length_error("sequence too long for the sequence matcher");
    // Dense ids for b's values, in order of first appearance; a's values that
    // b lacks get -1. A direct table when the values are compact (interned
    // tokens), else a sorted list of the distinct values.
    a_.resize(a.size());
    b_.resize(b.size());
    int32_t nids = 0;
    if (!b.empty()) {
        auto [mn, mx] = std::minmax_element(b.begin(), b.end());
        int64_t lo = static_cast<int64_t>(*mn), hi = static_cast<int64_t>(*mx);
        uint64_t spread = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);  // no overflow
        if (spread < 4 * b.size() + 1024) {
            std::vector<int32_t> table(spread + 1, -1);
            for (size_t j = 0; j < b.size(); ++j) {
                int32_t& id = table[static_cast<int64_t>(b[j]) - lo];
                if (id < 0) id = nids++;
                b_[j] = id;
            }
            for (size_t i = 0; i < a.size(); ++i) {
                int64_t v = static_cast<int64_t>(a[i]);
                a_[i] = v < lo || v > hi ? -1 : table[v - lo];
            }
        } else {
            std::vector<T> vals(b.begin(), b.end());
            std::sort(vals.begin(), vals.end());
            vals.erase(std::unique(vals.begin(), vals.end()), vals.end());
            nids = static_cast<int32_t>(vals.size());
            auto id_of = [&](T v) -> int32_t {
                auto it = std::lower_bound(vals.begin(), vals.end(), v);
                return it != vals.end() && *it == v ? static_cast<int32_t>(it - vals.begin()) : -1;
            };
            for (size_t j = 0; j < b.size(); ++j) b_[j] = id_of(b[j]);
            for (size_t i = 0; i < a.size(); ++i) a_[i] = id_of(a[i]);
        }
    } else {
        std::fill(a_.begin(), a_.end(), -1);
    }

    // b2j as one flat array: the positions of each id, ascending. Popular ids
    // keep an empty list (difflib deletes them from b2j).
    std::vector<uint32_t> count(static_cast<size_t>(nids), 0);
    for (int32_t id : b_) ++count[id];
    if (autojunk && b_.size() >= 200) {
        size_t ntest = b_.size() / 100 + 1;
        for (auto& c : count)
            if (c > ntest) {
                c = 0;
                ++popular_;
            }
    }
    offs_.assign(static_cast<size_t>(nids) + 1, 0);
    for (int32_t k = 0; k < nids; ++k) offs_[k + 1] = offs_[k] + count[k];
    pos_.resize(offs_[nids]);
    std::vector<uint32_t> fill(offs_.begin(), offs_.end() - 1);
    for (size_t j = 0; j < b_.size(); ++j) {
        int32_t id = b_[j];
        if (count[id]) pos_[fill[id]++] = static_cast<uint32_t>(j);
    }

    // The pair index: every adjacent pair of b without a popular element,
    // grouped by pair, positions ascending; then each i of a gets the group
    // of its pair (a[i-1], a[i]).
    auto pair_key = [](int32_t x, int32_t y) {
        return (static_cast<uint64_t>(static_cast<uint32_t>(x)) << 32) | static_cast<uint32_t>(y);
    };
    std::vector<std::pair<uint64_t, uint32_t>> pairs;
    pairs.reserve(b_.size());
    for (size_t j = 1; j < b_.size(); ++j)
        if (count[b_[j - 1]] && count[b_[j]])
            pairs.emplace_back(pair_key(b_[j - 1], b_[j]), static_cast<uint32_t>(j));
    std::sort(pairs.begin(), pairs.end());
    pair_pos_.resize(pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) pair_pos_[k] = pairs[k].second;
    pair_of_.assign(a_.size(), {0, 0});
    for (size_t i = 1; i < a_.size(); ++i) {
        if (a_[i - 1] < 0 || a_[i] < 0) continue;
        uint64_t key = pair_key(a_[i - 1], a_[i]);
        auto lo = std::lower_bound(pairs.begin(), pairs.end(), std::pair<uint64_t, uint32_t>{key, 0});
        auto hi = std::upper_bound(lo, pairs.end(), std::pair<uint64_t, uint32_t>{key, UINT32_MAX});
        pair_of_[i] = {static_cast<uint32_t>(lo - pairs.begin()), static_cast<uint32_t>(hi - pairs.begin())};
    }
    runs_.assign(b_.size(), Run{});
}

SequenceMatcher::SequenceMatcher(std::span<const int> a, std::span<const int> b, bool autojunk) {
    init(a, b, autojunk);
}

SequenceMatcher::SequenceMatcher(std::span<const int64_t> a, std::span<const int64_t> b,
                                 bool autojunk) {
    init(a, b, autojunk);
}

SequenceMatcher::SequenceMatcher(uview a, uview b, bool autojunk) {
    init(std::span<const char32_t>(a.data(), a.size()),
         std::span<const char32_t>(b.data(), b.size()), autojunk);
}

Match SequenceMatcher::find_longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const {
    ahi = std::min(ahi, a_.size());
    bhi = std::min(bhi, b_.size());
    size_t besti = alo, bestj = blo, bestsize = 0;
    if (alo < ahi && blo < bhi) {
        // difflib's dynamic programme, visiting only what can change its
        // answer. A run of two or more ending at (i, j) needs b[j-1], b[j]
        // equal to a[i-1], a[i]: the pair index lists exactly those j, and
        // the run is one more than the one ending at (i-1, j-1), which is 1
        // when that one was not recorded. Runs of one only matter while
        // nothing has been found: the first j of the first row that has one.
        // Row stamps stand in for clearing the runs between rows; restart
        // them before they could wrap.
        if (row_ > std::numeric_limits<uint32_t>::max() - (ahi - alo) - 2) {
            std::fill(runs_.begin(), runs_.end(), Run{});
            row_ = 0;
        }
        ++row_;  // no entry carries this stamp: the row before alo is empty
        Run* runs = runs_.data();
        const uint32_t* pairs = pair_pos_.data();
        const uint32_t* pos = pos_.data();
        for (size_t i = alo; i < ahi; ++i) {
            uint32_t prev = row_, cur = ++row_;
            if (i > alo) {
                auto [ps, pe] = pair_of_[i];
                if (ps != pe) {
                    const uint32_t* lo = std::lower_bound(pairs + ps, pairs + pe, static_cast<uint32_t>(blo + 1));
                    const uint32_t* hi = std::lower_bound(lo, pairs + pe, static_cast<uint32_t>(bhi));
                    // Descending j lets one array hold both rows: runs[j-1]
                    // is still the previous row's when runs[j] is written.
                    // The smallest j of the row's longest run wins, as
                    // difflib's ascending scan with a strict ">" gives.
                    uint32_t rowbest = 0, rowj = 0;
                    for (const uint32_t* p = hi; p != lo;) {
                        uint32_t j = *--p;
                        const Run& before = runs[j - 1];
                        uint32_t k = (before.row == prev ? before.len : 1) + 1;
                        runs[j] = Run{cur, k};
                        if (k >= rowbest) {
                            rowbest = k;
                            rowj = j;
                        }
                    }
                    if (rowbest > bestsize) {
                        besti = i - rowbest + 1;
                        bestj = rowj - rowbest + 1;
                        bestsize = rowbest;
                    }
                }
            }
            if (bestsize == 0 && a_[i] >= 0) {
                const uint32_t* first = pos + offs_[a_[i]];
                const uint32_t* last = pos + offs_[a_[i] + 1];
                const uint32_t* j = std::lower_bound(first, last, static_cast<uint32_t>(blo));
                if (j != last && *j < bhi) {
                    besti = i;
                    bestj = *j;
                    bestsize = 1;
                }
            }
        }
    }
    // With no junk function nothing is junk, so popular elements extend the
    // block at both ends (difflib's first pair of loops; its second pair,
    // for junk, never runs).
    while (besti > alo && bestj > blo && a_[besti - 1] == b_[bestj - 1]) {
        --besti;
        --bestj;
        ++bestsize;
    }
    while (besti + bestsize < ahi && bestj + bestsize < bhi &&
           a_[besti + bestsize] == b_[bestj + bestsize])
        ++bestsize;
    return Match{besti, bestj, bestsize};
}

const std::vector<Match>& SequenceMatcher::get_matching_blocks() const {
    if (have_blocks_) return blocks_;
    struct Range {
        size_t alo, ahi, blo, bhi;
    };
    std::vector<Range> stack{{0, a_.size(), 0, b_.size()}};
    std::vector<Match> found;
    while (!stack.empty()) {
        Range r = stack.back();
        stack.pop_back();
        Match m = find_longest_match(r.alo, r.ahi, r.blo, r.bhi);
        if (m.size == 0) continue;
        found.push_back(m);
        if (r.alo < m.a && r.blo < m.b) stack.push_back({r.alo, m.a, r.blo, m.b});
        if (m.a + m.size < r.ahi && m.b + m.size < r.bhi)
            stack.push_back({m.a + m.size, r.ahi, m.b + m.size, r.bhi});
    }
    std::sort(found.begin(), found.end(), [](const Match& x, const Match& y) {
        return x.a != y.a ? x.a < y.a : x.b != y.b ? x.b < y.b : x.size < y.size;
    });
    blocks_.clear();
    Match cur;
    for (const Match& m : found) {
        if (cur.a + cur.size == m.a && cur.b + cur.size == m.b) {
            cur.size += m.size;
        } else {
            if (cur.size) blocks_.push_back(cur);
            cur = m;
        }
    }
    if (cur.size) blocks_.push_back(cur);
    blocks_.push_back(Match{a_.size(), b_.size(), 0});
    have_blocks_ = true;
    return blocks_;
}

double SequenceMatcher::ratio() const {
    size_t matches = 0;
    for (const Match& m : get_matching_blocks()) matches += m.size;
    size_t length = a_.size() + b_.size();
    return length ? 2.0 * static_cast<double>(matches) / static_cast<double>(length) : 1.0;
}

std::vector<Match> matching_blocks(std::span<const int> a, std::span<const int> b, bool autojunk) {
    return SequenceMatcher(a, b, autojunk).get_matching_blocks();
}

double ratio(uview a, uview b, bool autojunk) { return SequenceMatcher(a, b, autojunk).ratio(); }

}  // namespace slv::seqmatch
