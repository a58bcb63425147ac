#pragma once
// MOBI and PalmDOC e-books.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "book/markup.h"
#include "text/paragraph.h"

namespace slv::book {

// The book's paragraphs (plain strings) in order. Refuses with a Russian
// sentence a file that is not a MOBI/PalmDOC book, a protected one, one with
// another compression, or one damaged so that its records cannot be found.
text::Paras read_mobi(const std::filesystem::path& path);

// The text records, trailing entries removed and decompressed, with what
// record 0 says of them.
struct MobiRecords {
    bool utf8 = false;             // else Windows-1252
    uint32_t record_size = 0;      // uncompressed size of every text record but the last
    std::vector<std::string> texts;
};
MobiRecords _mobi_records(std::string_view file);

// The book's markup text before it becomes paragraphs (steps up to the
// removal of in-book links), from the file's bytes.
ustr _mobi_text(std::string_view file);

// A link into the book by file position, with its text (one pass).
const Enclosed& _FILEPOS_LINK();

// PalmDOC (LZ77) decompression of one record.
std::string _palmdoc(std::string_view data);

}  // namespace slv::book
