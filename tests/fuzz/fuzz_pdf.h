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
