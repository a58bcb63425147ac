#pragma once
// EPUB books: the spine's documents in order, footnotes inlined at their
// references, figure captions as optional text.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/utf.h"
#include "book/markup.h"
#include "text/paragraph.h"

namespace slv::book {

text::Paras read_epub(const std::filesystem::path& path);

// (document name, text) pairs in spine order.
using Docs = std::vector<std::pair<std::string, ustr>>;
Docs _epub_notes(const Docs& files);

// The one-pass patterns: a link to a place in a document, a figure caption,
// the element that holds the note with this id.
const Enclosed& _REF();
const Enclosed& _CAPTION();
Enclosed _note_element(uview id);

// Archive member name of href relative to the folder `base`: "." and ".."
// resolved, repeated separators folded.
std::string member_name(const std::string& base, const std::string& href);

}  // namespace slv::book
