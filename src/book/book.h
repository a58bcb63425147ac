#pragma once
// Book loading: any supported book file, or an edited book-text file, to the
// book's paragraphs with headings marked, footnotes inlined and optional
// text braced. Every caller reads books through read_book.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "book/booktext.h"
#include "book/markup.h"
#include "book/steps.h"
#include "book/txt.h"
#include "text/paragraph.h"

namespace slv::book {

namespace fs = std::filesystem;

using Reader = std::function<text::Paras(const fs::path&)>;

// Lower-case extension to reader.
struct ReaderEntry {
    const char* ext;
    Reader read;
};
const std::vector<ReaderEntry>& readers();

// The file name's extension from its last dot, lower-cased ("" without one;
// leading dots of the name start none).
ustr book_extension(const fs::path& path);

// The book's paragraphs after the whole chain of clean-up steps.
text::Paras read_book(const fs::path& path);

// The paragraphs as the source gives them, reader output with its headings
// marked (module-private; tests look at it).
text::Paras _read_book(const fs::path& path);

// ".docx", ".rtf" and ".doc" to their readers.
text::Paras read_textutil(const fs::path& path);

}  // namespace slv::book
