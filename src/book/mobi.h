#pragma once
// MOBI and PalmDOC e-books.
#include <filesystem>
#include <string_view>

#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::book {

// The book's paragraphs (plain strings) in order. Refuses with a Russian
// sentence a file that is not a MOBI/PalmDOC book, a protected one, one with
// another compression, or one damaged so that its records cannot be found.
text::Paras read_mobi(const std::filesystem::path& path);

// The book's markup text before it becomes paragraphs (steps up to the
// removal of in-book links), from the file's bytes.
ustr _mobi_text(std::string_view file);

// PalmDOC (LZ77) decompression of one record.
std::string _palmdoc(std::string_view data);

}  // namespace slv::book
