#pragma once
// The text rows of a PDF book made ready for paragraph assembly: cleaned,
// glued into printed lines, drop capitals and stray marks repaired, running
// heads found. Pure functions of their arguments.
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "base/utf.h"

namespace slv::pdf {

// The reader's key of one line: left edge, height and text. Equal lines on
// different pages are one key.
struct PdfLine {
    double left = 0;
    double height = 0;
    ustr text;
    // Where the row stands on its page, carried along for the gaps between
    // paragraphs; no part of the key.
    long long page = -1;
    double bottom = 0;
    friend bool operator==(const PdfLine& a, const PdfLine& b) {
        return a.left == b.left && a.height == b.height && a.text == b.text;
    }
};

struct PdfLineHash {
    size_t operator()(const PdfLine& l) const;
};

// The middle value, or the mean of the two middle values; throws a
// UserError for no values (`what` names what was measured).
double median(std::vector<double> v, const char* what);

// Python's float() and int() of a field; nothing when it does not read.
std::optional<double> number(uview s);
std::optional<long long> whole(uview s);

// A number line: nothing but digits, white space, em dashes and hyphens
// (page numbers, '— 12 —', a lone year).
bool num(uview t);

ustr _undouble(uview t);
ustr _spaced(uview t);
std::vector<ustr> _scan_marks(const std::vector<ustr>& rows);
std::vector<ustr> pdf_rows(const std::vector<ustr>& rows);
std::vector<PdfLine> drop_running_heads(const std::vector<ustr>& rows, const std::vector<PdfLine>& L);

// The share of garbled words of a book (stray symbols, mixed or Latin-only
// words), 0.0 when the text is too short or too little of it is Russian.
double bad_share(const std::vector<ustr>& words);

}  // namespace slv::pdf
