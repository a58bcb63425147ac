#pragma once
// Markup and raw text to paragraphs, shared by the book readers, and the
// FB2 reader built on them.
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/utf.h"
#include "base/zip.h"
#include "text/paragraph.h"

namespace slv::book {

namespace fs = std::filesystem;

// HTML character references decoded as browsers do: every HTML5 name (the
// legacy ones also without ";"), decimal and hexadecimal references with the
// HTML5 corrections. Other text is unchanged.
ustr unescape(uview s);

// References decoded, white space runs made one space, ends trimmed.
ustr _clean(uview s);

// FB2, XHTML or HTML markup to paragraph strings (never empty ones).
std::vector<ustr> _from_xml(uview x);

// One footnote's markup or text as the inline optional note
// " {Сноска: …} ", or " " when the note has no text.
ustr _note(uview text);

// The text of an FB2 file's bytes: UTF-8 when the bytes are valid UTF-8,
// else in the single-byte code page its XML declaration names (UTF-16 by
// byte-order mark), else UTF-8 with invalid bytes dropped; line ends made "\n".
ustr fb2_text(std::string_view bytes);

// A book package (EPUB, DOCX) opened for reading: its members may inflate
// to 256 MB in all, beyond which the reading stops with a Russian sentence.
zip::Archive open_package(const fs::path& path);

// An FB2 book's paragraphs, its notes inlined at their references.
text::Paras read_fb2(const fs::path& path);

}  // namespace slv::book
