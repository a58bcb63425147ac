#pragma once
// difflib.SequenceMatcher(None, a, b) of CPython 3.11, exactly, namespace
// slv::seqmatch: the same longest blocks, the same tie-breaking (earliest in
// a, then earliest in b), the same matching blocks and ratio, and the same
// automatic junk rule (when b has 200 or more elements, an element occurring
// in b more than len(b) // 100 + 1 times is "popular": it is left out of the
// search for the longest block, but may still extend a found block).
//
// Sequences are integers (interned tokens) or code points. Values are
// re-numbered densely inside, so any integers will do; the indexes of b are
// flat arrays of positions per value and per adjacent pair of values, so
// that frequent words cost little even with the junk rule off, and the block
// search runs on an explicit stack.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/utf.h"

namespace slv::seqmatch {

// difflib's Match(a, b, size): a[a:a+size] == b[b:b+size].
struct Match {
    size_t a = 0, b = 0, size = 0;
    friend bool operator==(const Match&, const Match&) = default;
};

// A matcher holds its scratch space: use one object from one thread at a time.
class SequenceMatcher {
public:
    SequenceMatcher(std::span<const int> a, std::span<const int> b, bool autojunk = true);
    SequenceMatcher(std::span<const int64_t> a, std::span<const int64_t> b,
                    bool autojunk = true);
    SequenceMatcher(uview a, uview b, bool autojunk = true);

    size_t size_a() const { return a_.size(); }
    size_t size_b() const { return b_.size(); }

    // Longest matching block in a[alo:ahi] and b[blo:bhi]; (alo, blo, 0) when
    // there is none.
    Match find_longest_match(size_t alo, size_t ahi, size_t blo, size_t bhi) const;
    Match find_longest_match() const { return find_longest_match(0, a_.size(), 0, b_.size()); }

    // Non-adjacent blocks in increasing order, ending with (len(a), len(b), 0).
    // Computed once and kept.
    const std::vector<Match>& get_matching_blocks() const;

    // 2 * matched / (len(a) + len(b)); 1.0 when both are empty.
    double ratio() const;

    // Number of distinct popular elements of b (0 when autojunk is off or b is short).
    size_t popular_count() const { return popular_; }

private:
    template <class T>
    void init(std::span<const T> a, std::span<const T> b, bool autojunk);

    std::vector<int32_t> a_, b_;       // dense ids; in a_, -1 for values absent from b
    std::vector<uint32_t> offs_;       // positions of id k in b: pos_[offs_[k] .. offs_[k+1])
    std::vector<uint32_t> pos_;        // (empty for popular ids)
    // Runs of two or more start at a pair of adjacent elements: the
    // positions j in b where b[j-1], b[j] (neither popular) equal a[i-1], a[i]
    // are pair_pos_[pair_of_[i].first .. pair_of_[i].second), ascending.
    std::vector<uint32_t> pair_pos_;
    std::vector<std::pair<uint32_t, uint32_t>> pair_of_;
    size_t popular_ = 0;
    // Scratch of find_longest_match: the run of two or more ending at b[j] in
    // row `row` (difflib's j2len, without clearing it between rows).
    struct Run {
        uint32_t row = 0, len = 0;
    };
    mutable std::vector<Run> runs_;
    mutable uint32_t row_ = 0;
    mutable std::vector<Match> blocks_;
    mutable bool have_blocks_ = false;
};

// Shorthands for one-off use.
std::vector<Match> matching_blocks(std::span<const int> a, std::span<const int> b,
                                   bool autojunk = true);
double ratio(uview a, uview b, bool autojunk = true);

}  // namespace slv::seqmatch
