#pragma once
// Markup and raw text to paragraphs, shared by the book readers, and the
// FB2 reader built on them.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/regex.h"
#include "base/utf.h"
#include "base/zip.h"
#include "text/paragraph.h"

namespace slv::book {

namespace fs = std::filesystem;

// A pattern OPEN BODY CLOSE (the dot matching line ends), where BODY is a
// lazy ".*?" (or "(.*?)") and CLOSE a literal that may name OPEN's groups
// ("</a>", "</\\1>"). It finds the same matches as the whole pattern, in
// one pass: each OPEN is closed by the first CLOSE after it, so a text full
// of unclosed tags is not scanned to its end once per tag.
class Enclosed {
public:
    Enclosed(std::string_view open, std::string_view body, std::string_view close);
    std::optional<re::Match> search(uview s) const;
    std::vector<re::Match> finditer(uview s) const;
    ustr sub(const std::function<ustr(const re::Match&)>& fn, uview s) const;
    ustr sub(uview replacement, uview s) const;
    // The pattern as one regular expression, the reference for the above.
    const re::Pattern& whole() const { return whole_; }

private:
    struct Lasts;
    std::optional<re::Match> next(uview s, size_t pos, Lasts& lasts) const;
    re::Pattern open_, whole_;
    ustr close_;
};

// The one-pass patterns of the markup helpers and the FB2 reader: elements
// whose text is never book text, a note's title, the notes bodies, a note
// section with its id, a link to a note.
const Enclosed& _SKIPPED();
const Enclosed& _NOTE_TITLE();
const Enclosed& _NOTES_BODY();
const Enclosed& _NOTE_SECTION();
const Enclosed& _NOTE_LINK();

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
