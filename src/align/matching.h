#pragma once
// The alignment of heard tokens with book tokens: a least-cost edit
// alignment with book joins, heard joins and silence jumps, solved piece by
// piece between anchors.
#include <cstddef>
#include <vector>

#include "align/anchors.h"
#include "align/types.h"

namespace slv::align {

// M (one entry per heard token) and cover over the whole input, indices
// absolute. T, when given, holds (start, end) per heard token; opt flags
// optional book tokens (a shorter list leaves the rest not optional).
// Empties the sim memo after every piece. A piece is built however large it
// is; running out of memory throws std::bad_alloc.
Alignment align(const Tokens& R, const Tokens& H, const Times* T = nullptr,
                const std::vector<bool>* opt = nullptr);

// One piece, indices local to it. When D is given it receives the cost
// matrix, (n + 1) rows of (m + 1) values.
Alignment _align(const Tokens& R, const Tokens& H, const Times* T = nullptr,
                 const std::vector<bool>* opt = nullptr, std::vector<double>* D = nullptr);

// The borders of the pieces align() works on: (0, 0), the cut points of both
// cutting levels, (len R, len H).
std::vector<Point> _pieces(const Tokens& R, const Tokens& H, const Times* T = nullptr);

}  // namespace slv::align
