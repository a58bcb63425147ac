#include "book/rtf.h"

#include "base/codepage.h"
#include "base/files.h"
#include "base/regex.h"
#include "book/markup.h"

namespace slv::book {

namespace {

// One byte of the document's code page, decoded alone; "" when the page does
// not define it or is not known.
ustr byte(const ustr& hex, int cp) {
    if (!codepage::known(cp)) return {};
    char b = char(std::stoi(to_utf8(hex), nullptr, 16));
    try {
        return codepage::decode(std::string_view(&b, 1), cp);
    } catch (const std::exception&) {
        return {};
    }
}

// Removes every "{\*" group whole, however deep its own groups go: list
// tables and other destinations of real writers nest several levels, and
// their text is no part of the book.
ustr drop_ignorable(const ustr& t) {
    ustr out;
    size_t i = 0;
    while (i < t.size()) {
        size_t at = t.find(U"{\\*", i);
        if (at == ustr::npos) break;
        size_t j = at + 1;
        int depth = 1;
        while (j < t.size() && depth > 0) {
            if (t[j] == U'\\' && j + 1 < t.size()) j += 2;  // escaped brace or backslash
            else if (t[j] == U'{') ++depth, ++j;
            else if (t[j] == U'}') --depth, ++j;
            else ++j;
        }
        if (depth > 0) break;  // never closed: left as text
        out.append(t, i, at - i);
        i = j;
    }
    out.append(t, i, ustr::npos);
    return out;
}

}  // namespace

ustr _rtf_text(std::string_view bytes) {
    // Each byte is the character of the same number, so nothing fails to decode.
    ustr text(bytes.begin(), bytes.end());
    for (auto& c : text) c &= 0xFF;

    static const re::Pattern ansicpg(R"(\\ansicpg(\d+))");
    int cp = 1251;
    if (auto m = ansicpg.search(text)) {
        try {
            cp = int(std::stol(to_utf8(m->str(1))));
        } catch (const std::exception&) {
            cp = -1;  // a number no code page has
        }
    }

    static const re::Pattern tables(
        R"(\{\\(?:fonttbl|colortbl|stylesheet|info|pict)[^{}]*(?:\{[^{}]*\}[^{}]*)*\})");
    text = drop_ignorable(text);
    text = tables.sub(U"", text);

    static const re::Pattern token(
        R"(\\'([0-9a-fA-F]{2})|\\u(-?\d+)\??|\\(par|line)\b ?|\\[a-zA-Z]+-?\d* ?|\\([{}\\])|[{}]|\r|\n|([^\\{}\r\n]+))");
    static const re::Pattern uc(R"(\\uc(\d+) ?)");
    ustr out;
    // Writers follow each \u escape with a fallback for old readers (\ucN
    // of them, one by default), most often a hex escape: LibreOffice writes
    // "\'3f", Word the letter in the ANSI code page. Read as text, every
    // letter would come out twice or followed by "?".
    long uc_count = 1, fallback = 0;
    for (const auto& m : token.finditer(text)) {
        if (m.matched(1)) {
            if (fallback > 0) {
                --fallback;
                continue;
            }
            out += byte(m.str(1), cp);
            continue;
        }
        fallback = 0;
        if (m.matched(2)) {
            // A question mark that the escape took counts as its fallback.
            fallback = m.str(0).back() == U'?' ? uc_count - 1 : uc_count;
            long long n;
            try {
                n = std::stoll(to_utf8(m.str(2)));
            } catch (const std::exception&) {
                continue;  // beyond any character: skipped
            }
            if (n < 0) n += 65536;
            if (n >= 0 && n <= 0x10FFFF) out.push_back(char32_t(n));
        } else if (m.matched(3)) {
            out.push_back(U'\n');
        } else if (m.str(0).starts_with(U"\\uc")) {
            if (auto u = uc.fullmatch(m.str(0))) {
                try {
                    uc_count = std::stol(to_utf8(u->str(1)));
                } catch (const std::exception&) {
                    uc_count = 1;
                }
            }
        } else if (m.matched(4)) {
            out += m.str(4);
        } else if (m.matched(5)) {
            out += m.str(5);
        }
    }
    return out;
}

text::Paras read_rtf(const std::filesystem::path& path) {
    ustr text = _rtf_text(read_file(path));
    text::Paras out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find(U'\n', start);
        if (nl == ustr::npos) nl = text.size();
        ustr p = _clean(uview(text).substr(start, nl - start));
        if (!p.empty()) out.push_back(text::Plain(std::move(p)));
        start = nl + 1;
    }
    return out;
}

}  // namespace slv::book
