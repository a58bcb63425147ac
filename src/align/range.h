#pragma once
// The stretch of the book a recording covers.
#include <cstddef>
#include <vector>

#include "align/types.h"

namespace slv::align {

struct Range {
    Tokens R;            // the selected book tokens
    std::vector<int> E;  // their boundary marks
    size_t a = 0;        // position of the first of them in the whole book
};

// Finds the stretch from the long runs the book R (marks E) and the heard
// tokens H share, widened over nearby short runs and a chapter heading read
// first. Throws UserError when they share no run of 4 tokens.
Range select_range(const Tokens& R, const std::vector<int>& E, const Tokens& H);

}  // namespace slv::align
