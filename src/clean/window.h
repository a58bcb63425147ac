#pragma once
// Scans over records kept in their own order (words, heard tokens) that
// start where a binary search puts them. The records need not be sorted:
// a prefix maximum of one key and a suffix minimum of another bound the
// stretch outside which no record can qualify, so a scan inside it, in
// record order, finds exactly what a scan of the whole list would.
#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace slv::clean {

class Window {
public:
    // after and before: two keys per record, alike in length.
    Window(const std::vector<double>& after, const std::vector<double>& before)
        : pre_(after.size()), suf_(before.size()) {
        double hi = -std::numeric_limits<double>::infinity();
        for (size_t i = 0; i < after.size(); ++i) pre_[i] = hi = std::max(hi, after[i]);
        double lo = std::numeric_limits<double>::infinity();
        for (size_t i = before.size(); i-- > 0;) suf_[i] = lo = std::min(lo, before[i]);
    }
    // [first, last): every record outside has its after key below a or its
    // before key above b.
    std::pair<size_t, size_t> range(double a, double b) const {
        const size_t first = size_t(std::lower_bound(pre_.begin(), pre_.end(), a) - pre_.begin());
        const size_t last = size_t(std::upper_bound(suf_.begin(), suf_.end(), b) - suf_.begin());
        return {first, std::max(first, last)};
    }

private:
    std::vector<double> pre_, suf_;
};

}  // namespace slv::clean
