#pragma once
// Anchors (runs of n tokens found exactly once in the book window and once in
// the heard window, chained forwards in both) and the cut points placed in
// their middles, where the alignment splits its work into pieces.
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "align/types.h"

namespace slv::align {

// (book position, heard position).
using Point = std::pair<size_t, size_t>;

// The longest chain of anchors of length n between R[r0:r1] and H[h0:h1]
// (whole lists when r1 / h1 are none), strictly ascending in both members.
std::vector<Point> _anchors(const Tokens& R, const Tokens& H, size_t n, size_t r0 = 0,
                            std::optional<size_t> r1 = std::nullopt, size_t h0 = 0,
                            std::optional<size_t> h1 = std::nullopt);

// Cut points in the middles of anchors, at least `size` heard tokens apart,
// never right after a pause of SKIP_GAP (when T is given) and never where a
// heard word pair beside the cut recurs within REPEAT_SPAN heard tokens.
std::vector<Point> _cuts(const Tokens& R, const Tokens& H, const Times* T, size_t r0, size_t r1,
                         size_t h0, size_t h1, size_t n, size_t size);

}  // namespace slv::align
