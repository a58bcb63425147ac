#pragma once
// The PDF tools of the control panel: page images, the boxes of a phrase,
// the words of a page, the text rows; and the "--pdf-…" commands.
//
// Boxes are fractions of the drawn page, origin at its top-left corner: on a
// page turned by /Rotate they follow the turn, as the page images do.
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "pdf/pdf.h"

namespace slv::pdf {

// A box as fractions of the page box: x, y from the top-left, w, h.
struct SpanBox {
    double x, y, w, h;
};

// Lower case (full, language-neutral) with "ё" read as "е".
ustr _norm(uview s);
// `_norm(s)` with, for each of its positions, the position of s it comes from.
std::pair<ustr, std::vector<int>> _norm_mapped(uview s);
// The words (runs of letters) of _norm(s).
std::vector<ustr> _words(uview s);
// The span boxes of positions a up to b, one per text line with ink there.
std::vector<SpanBox> _rects(const TextPage& tp, uview s, int a, int b, const Box& box, int rotation = 0);

// Bounds of one page image.
inline constexpr long MAX_SIDE = 20000;
inline constexpr long long MAX_PIXELS = 1400LL * 20000;

int pages(const std::string& path, const std::string& dirn, long long first);
int find(const std::string& path, const std::string& out, const std::string& target, const std::string& around);
int words(const std::string& path, long long page, const std::string& out, const std::string& stems);

// The "--pdf-…" commands; `a[0]` is the option.
int cli(const std::vector<std::string>& a);

}  // namespace slv::pdf
