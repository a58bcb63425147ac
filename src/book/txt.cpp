/*
 * Turns a text file's bytes into paragraphs. The encoding is settled for the whole file first, by
 * trying the strictest evidence before the fallback; then the decoded text is split into lines,
 * and each line is cleaned on its own.
 */
#include "book/txt.h"

#include <algorithm>

#include "base/codepage.h"
#include "base/files.h"
#include "base/py.h"
#include "book/markup.h"

namespace slv::book {

ustr txt_text(std::string_view bytes) {
    if (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF")) {
        bool le = bytes[0] == '\xFF';
        std::string_view b = bytes.substr(2);
        if (b.size() % 2) b.remove_suffix(1);  // a last odd byte is lost
        ustr t = le ? from_utf16le(b) : from_utf16be(b);
        std::erase_if(t, [](char32_t c) { return is_surrogate(c); });  // broken pairs are dropped
        return t;
    }
    std::string_view u = bytes;
    if (u.substr(0, 3) == "\xEF\xBB\xBF") u.remove_prefix(3);
    try {
        // Succeeds only when every byte fits UTF-8; the exception leads on to the fallback below.
        return from_utf8(u);
    } catch (const UnicodeError&) {
    }
    // Windows-1251 defines every byte but 0x98, which is dropped.
    std::string b(bytes);
    std::erase(b, '\x98');
    return codepage::decode(b, 1251);
}

text::Paras read_txt(const fs::path& path) {
    text::Paras out;
    for (const ustr& line : py::splitlines(txt_text(read_file(path)))) {
        ustr p = _clean(line);
        // Tested after cleaning, so lines of nothing but spaces vanish too.
        if (!p.empty()) out.push_back(text::Plain(std::move(p)));
    }
    return out;
}

}  // namespace slv::book
