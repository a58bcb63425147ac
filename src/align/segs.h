#pragma once
// One row of the assembly map of a spliced recording. It lives here, below
// recognition/, because both the map reader there and the retake windows
// here use it.
#include <vector>

namespace slv::align {

struct Seg {
    double b = 0;  // start in the assembled recording, seconds
    double d = 0;  // length, seconds
    double c = 0;  // start in the checked recording; negative for new material
    friend bool operator==(const Seg&, const Seg&) = default;
};

using Segs = std::vector<Seg>;

}  // namespace slv::align
