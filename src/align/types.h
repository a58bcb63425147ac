#pragma once
// The data the alignment hands to the retake steps and the planners.
#include <cstddef>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf.h"

namespace slv::align {

using Tokens = std::vector<ustr>;
// (start, end) in seconds per heard token.
using Times = std::vector<std::pair<double, double>>;
// One entry per heard token: the index of the book token it reads, or none.
using Matches = std::vector<std::optional<int>>;

// The heard tokens that are not one-to-one: k >= 2 when the token stands for
// the k book tokens ending at its match, -1 for a member of a heard join.
// Keeps the order entries were made in, which the planners walk.
class Cover {
public:
    // Inserts or overwrites; an overwritten key keeps its place.
    void set(int j, int k) {
        auto [it, fresh] = at_.try_emplace(j, items_.size());
        if (fresh)
            items_.emplace_back(j, k);
        else
            items_[it->second].second = k;
    }
    std::optional<int> get(int j) const {
        auto it = at_.find(j);
        if (it == at_.end()) return std::nullopt;
        return items_[it->second].second;
    }
    int get(int j, int dflt) const { return get(j).value_or(dflt); }
    bool contains(int j) const { return at_.contains(j); }
    size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    // Entries (heard index, value) in the order they were made.
    const std::vector<std::pair<int, int>>& items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }
    // Equal entries in the same order.
    friend bool operator==(const Cover& x, const Cover& y) { return x.items_ == y.items_; }

private:
    std::vector<std::pair<int, int>> items_;
    std::unordered_map<int, size_t> at_;
};

struct Alignment {
    Matches M;
    Cover cover;
};

}  // namespace slv::align
