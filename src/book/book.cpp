/*
 * Turns a book file into a clean list of paragraphs. read_book first calls _read_book, which sends
 * book-text files to read_book_text and others to a reader picked by extension from the table. The
 * paragraphs are then cleaned one at a time, emptied ones are dropped, and stanzas and tidy work
 * on the list as a whole. The last step refuses a result that does not look like text, so the
 * check sees what the caller would get.
 */
#include "book/book.h"

#include <string_view>

#include "base/errors.h"
#include "base/files.h"
#include "base/py.h"
#include "base/uchar.h"
#include "book/docx.h"
#include "book/epub.h"
#include "book/mobi.h"
#include "book/rtf.h"
#include "pdf/reader.h"

namespace slv::book {

namespace {

text::Paras read_pdf(const fs::path& path) { return pdf::read_pdf(path.string()); }

bool valid_utf8(const std::string& bytes) {
    try {
        from_utf8(bytes);
        return true;
    } catch (const UnicodeError&) {
        return false;
    }
}

// Whether what a reader got is a book's text at all: bytes that are no
// text, decoded in a code page, hold control characters; a binary file in a
// reader's wrapping has few letters among its signs.
bool reads_as_text(const text::Paras& ps) {
    size_t letters = 0, signs = 0;
    for (const text::Para& p : ps)
        for (char32_t c : p.text) {
            // This comes before the control-character test because a tab or line feed is below
            // 0x20 and would otherwise refuse the book.
            if (c == U'\t' || uchar::is_linebreak(c)) continue;
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
            if (uchar::isspace(c)) continue;
            ++signs;
            letters += uchar::isalpha(c);
        }
    // At least half of the non-space signs must be letters: 12 of 24 pass, 11 of 24 do not. With
    // no signs at all 0 >= 0 holds, so an empty book passes.
    return letters * 2 >= signs;
}

}  // namespace

const std::vector<ReaderEntry>& readers() {
    static const std::vector<ReaderEntry> table = {
        {".fb2", read_fb2},   {".epub", read_epub},     {".pdf", read_pdf},
        {".txt", read_txt},   {".mobi", read_mobi},     {".docx", read_textutil},
        {".doc", read_textutil}, {".rtf", read_textutil},
    };
    return table;
}

ustr book_extension(const fs::path& path) {
    ustr name = file_name(path);
    // For "..fb2" lead is 2 and the last dot is at 1, before it, so there is no extension. A name
    // made of dots alone has no lead at all.
    size_t lead = name.find_first_not_of(U'.');
    if (lead == ustr::npos) return U"";
    size_t dot = name.rfind(U'.');
    if (dot == ustr::npos || dot < lead) return U"";
    return py::lower(uview(name).substr(dot));
}

text::Paras read_textutil(const fs::path& path) {
    ustr name = file_name(path);
    size_t dot = name.rfind(U'.');
    ustr ext = dot == ustr::npos ? U"" : py::lower(uview(name).substr(dot));
    if (ext == U".docx") return read_docx(path);
    if (ext == U".rtf") return read_rtf(path);
    auto ps = _doc_via_word(path);
    // A missing result and an empty one are reported alike.
    if (!ps || ps->empty()) throw UserError("Старый формат DOC на Windows не читается. Сохраните книгу как DOCX или PDF.");
    return *ps;
}

text::Paras _read_book(const fs::path& path) {
    if (is_book_text(path)) {
        // A narrator's own "… книга.txt" in another encoding is a TXT book,
        // not a broken book-text file.
        bool name_only = !book_text_by_content(path, true);
        // A file with the marker lines goes to read_book_text even when it is not UTF-8, and the
        // error surfaces there. One that matches by name alone must decode first, or it falls
        // through to the reader for its extension.
        if (!name_only || valid_utf8(read_file(path))) return read_book_text(path);
    }
    ustr ext = book_extension(path);
    const Reader* reader = nullptr;
    for (const ReaderEntry& e : readers())
        if (ext == U(e.ext)) reader = &e.read;
    if (!reader)
        throw UserError("Формат " + to_utf8(ext) +
                        " пока не поддерживается. Сейчас можно: PDF, FB2, EPUB, MOBI, TXT, DOCX, DOC, RTF.");
    // Headings are guessed for reader output alone, since book-text files have returned above. The
    // loop only adds marks and never clears one the reader set.
    text::Paras ps = (*reader)(path);
    for (text::Para& p : ps)
        if (!p.heading && is_heading_line(p.text)) p.heading = true;
    return ps;
}

text::Paras read_book(const fs::path& path) {
    text::Paras raw = _read_book(path);
    text::Paras ps;
    ps.reserve(raw.size());
    for (const text::Para& p : raw) {
        text::Para q = captions(script_marks(fix_unicode(p)));
        // A step can leave nothing of a paragraph, so the blank test follows the cleaning.
        if (!py::strip(q.text).empty()) ps.push_back(std::move(q));
    }
    ps = tidy(stanzas(ps));
    if (!reads_as_text(ps))
        throw UserError("Файл книги «" + u8text(path) +
                        "» не читается как текст: в нём служебные знаки или почти нет букв. "
                        "Сохраните книгу как DOCX или PDF и откройте снова.");
    return ps;
}

}  // namespace slv::book
