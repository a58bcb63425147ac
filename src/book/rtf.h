#pragma once
// RTF documents.
#include <filesystem>
#include <string_view>

#include "base/utf.h"
#include "text/paragraph.h"

namespace slv::book {

// The document's paragraphs (plain strings) in order.
text::Paras read_rtf(const std::filesystem::path& path);

// The document's text with paragraph breaks as line feeds, from its bytes.
ustr _rtf_text(std::string_view bytes);

}  // namespace slv::book
