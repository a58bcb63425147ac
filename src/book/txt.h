#pragma once
// Plain-text books: every non-empty line is one paragraph.
#include <filesystem>
#include <string_view>

#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::book {

namespace fs = std::filesystem;

// A text file's bytes as text: UTF-16 by byte-order mark, else UTF-8, else
// (any invalid UTF-8 anywhere) the whole file as Windows-1251.
ustr txt_text(std::string_view bytes);

text::Paras read_txt(const fs::path& path);

}  // namespace slv::book
