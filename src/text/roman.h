#pragma once
// Roman numerals as books number chapters: I to CCCXCIX.
#include <optional>

#include "base/utf.h"

namespace slv::text {

// The value of a well-formed Roman numeral of the capital letters I V X L C
// with an optional final full stop (canonical subtractive forms only, 1 to
// 399); nothing for any other text. Never fails.
std::optional<int> roman(uview s);

}  // namespace slv::text
