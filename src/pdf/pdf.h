#pragma once
// The PDF module: a document's text layer as text rows, and the pieces the
// book reader and the page tools build on.
//
// A page text keeps one character per character index of the text page, so
// positions in it can be handed back for boxes; it is never re-encoded, and
// surrogate pairs are resolved only by `_text`.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "pdf/mupdf.h"

namespace slv::pdf {

// Left, bottom, width and height of a page's crop box; never zero wide or high.
struct Box {
    double left, bottom, width, height;
};

using Span = std::pair<int, int>;  // positions a up to but not including b

Document _open(const std::string& path);
ustr _chars(const TextPage& tp);
ustr _text(uview s);
Box _box(const Page& page);
std::vector<Span> _lines(const TextPage& tp, uview s);
std::optional<Rect> _ink(const TextPage& tp, uview s, int a, int b);

// One text row of one page: "%d\t%.1f\t%.1f\t%.1f\t%.1f\t%s" of page index,
// left, right, bottom, height and text.
ustr row_of(int page, const Rect& ink, uview text);

// The position after a leading mark of one to three digits (and the space
// after it) that is set smaller than the rest of the stretch and raised
// above its line; `a` when there is none.
int after_raised_mark(const TextPage& tp, uview s, int a, int b);

// The rows of a page's text layer, in text order.
std::vector<ustr> page_rows(int page, const TextPage& tp);

// Every page's rows, pages in order; the pages are read on several threads,
// each released once its rows are made.
std::vector<ustr> lines(const std::string& path);

}  // namespace slv::pdf
