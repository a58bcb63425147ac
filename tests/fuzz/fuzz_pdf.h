#pragma once
// What the PDF fuzz targets do with one input, shared with the test suite,
// which replays their seeds and kept crash inputs. The reader's refusals
// (a Russian sentence) are fine; anything else escapes.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "base/errors.h"
#include "base/utf.h"
#include "fuzz_input.h"
#include "pdf/reader.h"
#include "pdf/tools.h"

namespace slv::fuzz {

// Bytes as a PDF file through the whole reader, MuPDF included.
inline void pdf(const uint8_t* data, size_t size) {
    fs::path p = scratch(".pdf");
    {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    try {
        pdf::read_pdf(p.string());
    } catch (const UserError&) {
    }
    // The page tools' path on page 1: boxes, the word file, a small image.
    try {
        pdf::Document d = pdf::_open(p.string());
        if (d.page_count() < 1) return;
        pdf::Page page = d.load_page(0);
        pdf::Box box = pdf::_box(page);
        pdf::TextPage tp = page.text();
        ustr s = pdf::_chars(tp);
        pdf::_rects(tp, s, 0, int(s.size()), box, page.rotation());
        pdf::words(p.string(), 1, scratch(".words").string(), "а е о");
        pdf::Rect area{box.left, box.bottom, box.left + box.width, box.bottom + box.height};
        page.render(area, 50 / box.width, 2000, 2000LL * 2000);
    } catch (const pdf::Error&) {
    } catch (const UserError&) {
    }
}

// Bytes as text rows, one a line, through row preparation and assembly:
// MuPDF is not instrumented, so the reader's own logic is fuzzed here.
inline void pdf_rows(const uint8_t* data, size_t size) {
    ustr text = from_utf8_lossy(std::string_view(reinterpret_cast<const char*>(data), size));
    std::vector<ustr> rows;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(U'\n', start);
        if (end == ustr::npos) end = text.size();
        rows.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    try {
        pdf::read_pdf_rows(rows);
    } catch (const UserError&) {
    }
}

}  // namespace slv::fuzz
