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

    static const re::Pattern ignorable(R"(\{\\\*[^{}]*(?:\{[^{}]*\}[^{}]*)*\})");
    static const re::Pattern tables(
        R"(\{\\(?:fonttbl|colortbl|stylesheet|info|pict)[^{}]*(?:\{[^{}]*\}[^{}]*)*\})");
    text = ignorable.sub(U"", text);
    text = tables.sub(U"", text);

    static const re::Pattern token(
        R"(\\'([0-9a-fA-F]{2})|\\u(-?\d+)\??|\\(par|line)\b ?|\\[a-zA-Z]+-?\d* ?|\\([{}\\])|[{}]|\r|\n|([^\\{}\r\n]+))");
    ustr out;
    for (const auto& m : token.finditer(text)) {
        if (m.matched(1)) {
            out += byte(m.str(1), cp);
        } else if (m.matched(2)) {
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
