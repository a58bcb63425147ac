#pragma once
// The PDF book reader: a PDF's text layer to the book's paragraphs and
// headings, with page numbers, running heads and front matter set aside and
// footnotes moved to their marks.
#include <string>
#include <vector>

#include "base/utf.h"
#include "pdf/rows.h"
#include "text/paragraph.h"

namespace slv::pdf {

// The book's paragraphs. Refuses a file that cannot be read ("Не удалось
// прочитать PDF: …") and a PDF without a text layer.
text::Paras read_pdf(const std::string& path);

// The same from the text rows of a whole book, as `lines` gives them.
text::Paras read_pdf_rows(const std::vector<ustr>& rows);

// Refuses a book whose letters are mostly glyphs without a name in the
// text layer (U+FFFD, private use), as a scan is refused.
void refuse_unreadable(const std::vector<ustr>& rows);

// The rows of a book whose letters came out as Latin-1 in U+00C0 to
// U+00FF (a font without a map to Unicode over Windows-1251 or T2A codes),
// its runs of such letters read as Russian; other books as they are.
std::vector<ustr> redecode_1251(const std::vector<ustr>& rows);

// Page-bottom footnotes moved into the body lines at their marks.
std::vector<PdfLine> pdf_notes(const std::vector<ustr>& rows, const std::vector<PdfLine>& L, double body);

}  // namespace slv::pdf
