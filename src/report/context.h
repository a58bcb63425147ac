#pragma once
// One line of book text around a disputed place, the disputed words between
// "⟦" and "⟧".
#include <optional>

#include "report/view.h"

namespace slv::report {

// Up to n book words before, the words of positions a_ … b_ marked, up to n
// words after; with an insert, the insert is marked after the word at a_
// and b_ is not used.
ustr line(const View& v, int a_, int b_, int n = 9, const std::optional<ustr>& insert = std::nullopt);
// The line at the book position of the mapped heard token nearest to t: the
// first token of `word` marked where it stands within 7 positions, or
// `heard` inserted when only it is given. Empty when no heard token is
// mapped.
ustr line_at(const View& v, double t, uview word, uview heard = {});

// The words shown to the editor: O, or R when O is empty.
const std::vector<ustr>& src(const View& v);
// Index of the mapped heard token whose start is nearest to t, the lowest
// on a tie; none when no heard token is mapped.
std::optional<int> nearest(const View& v, double t);

}  // namespace slv::report
