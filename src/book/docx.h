#pragma once
// Word documents: DOCX packages (with their embedded altChunk documents) and
// the conversion of other Word files through the office program.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/utf.h"
#include "base/zip.h"
#include "text/paragraph.h"

namespace slv::book {

text::Paras read_docx(const std::filesystem::path& path);

// A document part's text (footnotes already inlined) to paragraphs.
std::vector<ustr> _docx_paras(uview x);

// The paragraphs of the main part's altChunk documents, in relationship order.
std::vector<ustr> _alt_chunks(const zip::Archive& z, const std::string& name);

// The office program's text of a document, or nothing when it gives none.
std::optional<text::Paras> _doc_via_word(const std::filesystem::path& path);

}  // namespace slv::book
