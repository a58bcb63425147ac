/*
 * Turns FB2, XHTML or HTML markup into paragraph strings and reads whole FB2 books with the same
 * helpers. For a book, the bytes are decoded to text, notes are collected from the notes bodies,
 * those bodies are cut out, links to known notes are replaced by the note text, and the rest is
 * split into paragraphs. The order matters: tags carry the note ids and the paragraph ends, so
 * they can be stripped only after both have been used. Enclosed finds the elements for these steps
 * without rescanning the text for each unclosed tag.
 */
#include "book/markup.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "base/codepage.h"
#include "base/files.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/uchar.h"
#include "book/html_entities.h"

namespace slv::book {

namespace {

// The binary search needs entities::NAMED sorted by the bytes of its names. A name is looked up
// with its ";" when it has one, so "amp" and "amp;" are different keys. Null means no exact match.
const char32_t* named_reference(std::string_view name) {
    const auto* b = std::begin(entities::NAMED);
    const auto* e = std::end(entities::NAMED);
    const auto* it = std::lower_bound(b, e, name, [](const entities::Named& n, std::string_view k) {
        return std::string_view(n.name) < k;
    });
    if (it != e && std::string_view(it->name) == name) return it->value;
    return nullptr;
}

bool is_hex(char32_t c) {
    return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

// Needs a character that is_hex accepts. Digits sort below A-F and those below a-f, so "B" fails
// both tests and gives 1 + 10 = 11.
int hex_value(char32_t c) {
    if (c <= U'9') return static_cast<int>(c - U'0');
    if (c >= U'a') return static_cast<int>(c - U'a') + 10;
    return static_cast<int>(c - U'A') + 10;
}

// What a numeric reference stands for; values past Unicode are clamped.
void numeric_reference(unsigned long long num, ustr& out) {
    // The corrections go first because their codes can be valid code points: 128 gives "€" here
    // instead of the control character U+0080.
    for (const auto& f : entities::FIXED)
        if (f.code == num) {
            out += f.value;
            return;
        }
    // unescape caps large numbers at 0x110000, so they land here together with the surrogates.
    if ((num >= 0xD800 && num <= 0xDFFF) || num > 0x10FFFF) {
        out += U'\uFFFD';
        return;
    }
    for (unsigned d : entities::DROPPED)
        if (d == num) return;
    out += static_cast<char32_t>(num);
}

// A name stops before any of these, so in "&&amp;" the first "&" has an empty name and stays text.
bool name_char(char32_t c) {
    return c != U'\t' && c != U'\n' && c != U'\f' && c != U' ' && c != U'<' && c != U'&' &&
           c != U'#' && c != U';';
}

}  // namespace

// Belongs to one subject string, since the positions mean nothing in another. Each search or
// finditer call therefore starts an empty one.
struct Enclosed::Lasts {
    std::map<ustr, size_t> at;  // last start of each closing text, npos when none
};

// close is searched for as plain text but is also part of the whole regular expression, so apart
// from group references it must mean the same in both. Its group numbers count from open, which
// comes first in whole_ too.
Enclosed::Enclosed(std::string_view open, std::string_view body, std::string_view close)
    : open_(open, re::DOTALL),
      whole_(std::string(open) + std::string(body) + std::string(close), re::DOTALL),
      close_(U(close)) {}

// For each opening, works out its closing text, finds that by plain search, and lets the whole
// pattern match only up to there to fill the groups. An opening without a close costs a map
// lookup, not a scan to the end.
std::optional<re::Match> Enclosed::next(uview s, size_t pos, Lasts& lasts) const {
    while (auto o = open_.search(s, pos)) {
        size_t p = size_t(o->start());
        ustr close = o->expand(close_);
        auto last = lasts.at.find(close);
        // rfind runs once per distinct closing text; npos is remembered as well.
        if (last == lasts.at.end()) last = lasts.at.emplace(close, s.rfind(close)).first;
        if (last->second != uview::npos && last->second >= p) {
            // The whole pattern's match at p ends at the first close after the
            // opening; only when none follows it can a shorter opening do.
            size_t e = size_t(o->end());
            // In "<a href="#1">1</a>" p is 0, e is 13 and c is 14, so the match may not look past
            // 18.
            size_t c = e <= last->second ? s.find(close, e) : last->second;
            if (auto m = whole_.match(s, p, c + close.size())) return m;
        }
        // Steps past the start of the failed opening, not its end, because another opening may
        // begin inside it.
        pos = p + 1;
    }
    return std::nullopt;
}

std::optional<re::Match> Enclosed::search(uview s) const {
    Lasts lasts;
    return next(s, 0, lasts);
}

std::vector<re::Match> Enclosed::finditer(uview s) const {
    Lasts lasts;
    std::vector<re::Match> out;
    // Resuming at the end of the last match keeps matches from overlapping, and sharing lasts
    // keeps its saved positions for the whole run.
    for (size_t pos = 0; auto m = next(s, pos, lasts);) {
        pos = size_t(m->end());
        out.push_back(std::move(*m));
    }
    return out;
}

ustr Enclosed::sub(const std::function<ustr(const re::Match&)>& fn, uview s) const {
    ustr out;
    size_t pos = 0;
    for (const re::Match& m : finditer(s)) {
        out.append(s.substr(pos, size_t(m.start()) - pos));
        out += fn(m);
        pos = size_t(m.end());
    }
    out.append(s.substr(pos));
    return out;
}

// The replacement is literal: a group reference in it is not expanded.
ustr Enclosed::sub(uview replacement, uview s) const {
    ustr r(replacement);
    return sub([&](const re::Match&) { return r; }, s);
}

// Goes left to right once and does not decode its own output, so "&amp;lt;" gives "&lt;", not "<".
ustr unescape(uview s) {
    if (s.find(U'&') == uview::npos) return ustr(s);
    ustr out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t c = s[i];
        if (c != U'&') {
            out += c;
            ++i;
            continue;
        }
        size_t j = i + 1;
        if (j < s.size() && s[j] == U'#') {
            size_t k = j + 1;
            bool hex = false;
            size_t digits = k;
            while (digits < s.size() && s[digits] >= U'0' && s[digits] <= U'9') ++digits;
            if (digits == k && k < s.size() && (s[k] == U'x' || s[k] == U'X')) {
                hex = true;
                ++k;
                digits = k;
                while (digits < s.size() && is_hex(s[digits])) ++digits;
            }
            if (digits == k) {  // "&#" without digits is text
                out += c;
                ++i;
                continue;
            }
            unsigned long long num = 0;
            // Capping after each digit keeps num from overflowing however long the run is.
            for (size_t q = k; q < digits; ++q) {
                num = num * (hex ? 16 : 10) + static_cast<unsigned>(hex ? hex_value(s[q]) : s[q] - U'0');
                if (num > 0x110000) num = 0x110000;  // beyond Unicode either way
            }
            numeric_reference(num, out);
            // The ";" is optional and is consumed when present.
            i = digits < s.size() && s[digits] == U';' ? digits + 1 : digits;
            continue;
        }
        // A name is at most 32 characters, not counting its ";".
        size_t k = j;
        while (k < s.size() && k - j < 32 && name_char(s[k])) ++k;
        if (k == j) {
            out += c;
            ++i;
            continue;
        }
        size_t end = k < s.size() && s[k] == U';' ? k + 1 : k;
        // Names are ASCII; a run with other characters can still hold a
        // legacy name as its prefix.
        std::string name;
        // One byte per character keeps an index in name equal to an offset from j in s, which the
        // prefix search relies on.
        for (size_t q = j; q < end; ++q) name += s[q] < 0x80 ? static_cast<char>(s[q]) : '\x80';
        if (const char32_t* v = named_reference(name)) {
            out += v;
        } else {
            bool found = false;
            // The longest prefix wins, down to two characters. "notit;" fails whole and at 5 and 4
            // characters, then "not" gives "¬" and "it;" follows as text.
            for (size_t x = name.size() - 1; x > 1; --x) {
                if (const char32_t* v2 = named_reference(std::string_view(name).substr(0, x))) {
                    out += v2;
                    out += s.substr(j + x, end - j - x);
                    found = true;
                    break;
                }
            }
            if (!found) {
                out += U'&';
                out += s.substr(j, end - j);
            }
        }
        i = end;
    }
    return out;
}

// Decoding comes first so that a no-break space written as "&nbsp;" counts as white space too.
ustr _clean(uview s) {
    ustr d = unescape(s);
    ustr out;
    out.reserve(d.size());
    bool gap = false;
    for (char32_t c : d) {
        if (c == U'\u00A0' || uchar::isspace(c)) {
            gap = true;
            continue;
        }
        // A gap is written only when a later character follows, which trims both ends and shrinks
        // each run to one space.
        if (gap && !out.empty()) out += U' ';
        gap = false;
        out += c;
    }
    return out;
}

// The back-reference ties the close to its opening: a script element ends at "</script>", not at
// another name's close.
const Enclosed& _SKIPPED() {
    static const Enclosed p("<(style|script|head|binary)[^>]*>", ".*?", "</\\1>");
    return p;
}

const Enclosed& _NOTE_TITLE() {
    static const Enclosed p("<title\\b", ".*?", "</title>");
    return p;
}

// Only double-quoted names match; a body with name='notes' stays ordinary text.
const Enclosed& _NOTES_BODY() {
    static const Enclosed p("<body\\b[^>]*name=\"(?:notes|comments)\"[^>]*>", ".*?", "</body>");
    return p;
}

// Group 1 is the id and group 2 the contents without the section tags; read_fb2 stores them as key
// and value.
const Enclosed& _NOTE_SECTION() {
    static const Enclosed p("<section\\b[^>]*\\bid=\"([^\"]+)\"[^>]*>", "(.*?)", "</section>");
    return p;
}

// The free text before href lets a prefixed attribute such as l:href match. Group 1 is the target
// without "#".
const Enclosed& _NOTE_LINK() {
    static const Enclosed p("<a\\b[^>]*href=\"#([^\"]+)\"[^>]*>", ".*?", "</a>");
    return p;
}

std::vector<ustr> _from_xml(uview x) {
    // A closing tag needs only to begin with a listed name, so "</poem>" also ends a paragraph, as
    // "/p" and more characters. Names are case-sensitive: "</P>" does not.
    static const re::Pattern ends("<(/(?:p|div|h[1-6]|li|tr|title|section|blockquote)|br\\s*/?)[^>]*>");
    static const re::Pattern tag("<[^>]+>");
    // Paragraph ends become line ends before the other tags vanish. Line ends already in the text
    // split paragraphs as well.
    ustr t = tag.sub("", ends.sub("\n", _SKIPPED().sub(U"", x)));
    std::vector<ustr> out;
    size_t start = 0;
    while (start <= t.size()) {
        size_t nl = t.find(U'\n', start);
        if (nl == ustr::npos) nl = t.size();
        // Cleaning after the split and the tag removal means a decoded "&lt;" is not taken for a
        // tag, nor "&#10;" for a paragraph end.
        ustr p = _clean(uview(t).substr(start, nl - start));
        if (!p.empty()) out.push_back(std::move(p));
        start = nl + 1;
    }
    return out;
}

ustr _note(uview text) {
    static const re::Pattern tag("<[^>]+>");
    // Strips a leading number or asterisks, as in "12. " or "[3] ". White space must follow and
    // three digits are the limit, so "1.Text" and "1234 год" stay whole.
    static const re::Pattern label("^[\\[(]?(?:\\d{1,3}|\\*{1,3})[\\])]?[.)]?\\s+");
    // Tags become spaces here, so two paragraphs of a note do not run together.
    ustr t = _clean(tag.sub(" ", _NOTE_TITLE().sub(U" ", text)));
    t = label.sub("", t, 1);
    // Braces delimit the inline note, so those inside it become parentheses.
    for (char32_t& c : t) {
        if (c == U'{') c = U'(';
        if (c == U'}') c = U')';
    }
    if (t.empty()) return U" ";
    return U" {Сноска: " + t + U"} ";
}

ustr fb2_text(std::string_view bytes) {
    ustr t;
    auto starts = [&](std::string_view p) { return bytes.substr(0, p.size()) == p; };
    auto utf16 = [](std::string_view b, bool le) {
        // A lone last byte cannot form a UTF-16 unit and is dropped.
        if (b.size() % 2) b.remove_suffix(1);
        return le ? from_utf16le(b) : from_utf16be(b);
    };
    if (starts("\xFF\xFE")) {
        t = utf16(bytes.substr(2), true);
    } else if (starts("\xFE\xFF")) {
        // Without a byte-order mark, the zero bytes around "<?" show the byte order. The explicit
        // length is needed because the literal holds zeros.
        t = utf16(bytes.substr(2), false);
    } else if (starts(std::string_view("<\0?\0", 4))) {
        t = utf16(bytes, true);
    } else if (starts(std::string_view("\0<\0?", 4))) {
        t = utf16(bytes, false);
    } else if (starts("\xEF\xBB\xBF")) {
        t = from_utf8_ignore(bytes);
    } else {
        // The declaration is ASCII in every code page a book uses.
        static const re::Pattern decl(
            "\\A\\s*<\\?xml[^>]*?\\bencoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']");
        std::string_view head = bytes.substr(0, 512);
        ustr head_text;
        // One character per byte lets the pattern run before the encoding is known.
        for (unsigned char b : head) head_text += static_cast<char32_t>(b);
        std::string name;
        if (auto m = decl.search(head_text))
            for (char32_t c : m->str(1)) name += static_cast<char>(c);
        std::string low = to_utf8(py::lower(U(name)));
        // A declared UTF-16 is ignored at this point, since the checks above did not find UTF-16
        // bytes.
        bool utf8 = name.empty() || low == "utf-8" || low == "utf8" || !codepage::known(name) ||
                    low.rfind("utf-16", 0) == 0;
        if (!utf8) {
            // A converter that left the header alone declares a code page for
            // UTF-8 bytes; real text in a single-byte page is never valid UTF-8.
            try {
                t = from_utf8(bytes);
                utf8 = true;
            } catch (const UnicodeError&) {
                t = codepage::decode_lossy(bytes, name);
                std::erase(t, U'\uFFFD');
            }
        } else {
            t = from_utf8_ignore(bytes);
        }
    }
    // Line ends as text-mode reading gives them.
    ustr out;
    out.reserve(t.size());
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == U'\r') {
            out += U'\n';
            if (i + 1 < t.size() && t[i + 1] == U'\n') ++i;
        } else {
            out += t[i];
        }
    }
    return out;
}

zip::Archive open_package(const fs::path& path) {
    // A small file can inflate to gigabytes; no book's text comes near this.
    zip::Archive z = zip::Archive::open(path);
    // The limit is 256 * 2^20 = 268,435,456 bytes and is set before the caller can read a member.
    z.limit_total(256ull << 20,
                  "Книга в этом файле после распаковки занимает больше 256 МБ, столько текста в книге не бывает. "
                  "Проверьте файл или возьмите книгу в другом формате.");
    return z;
}

text::Paras read_fb2(const fs::path& path) {
    ustr t = fb2_text(read_file(path));
    std::map<ustr, ustr> notes;
    for (const re::Match& body : _NOTES_BODY().finditer(t)) {
        ustr inside = body.str();
        // When an id repeats, the last section wins.
        for (const re::Match& s : _NOTE_SECTION().finditer(inside)) notes[s.str(1)] = s.str(2);
    }
    // Notes are cut only after they are collected; otherwise they would appear again as
    // paragraphs.
    t = _NOTES_BODY().sub(U"", t);
    if (!notes.empty()) {
        std::map<ustr, ustr> inline_notes;
        t = _NOTE_LINK().sub(
            [&](const re::Match& m) {
                ustr id = m.str(1);
                auto it = notes.find(id);
                // A link to an unknown note is kept, so its visible text survives when tags are
                // stripped.
                if (it == notes.end()) return m.str();
                auto done = inline_notes.find(id);
                // Each note is formatted once, however many links point to it.
                if (done == inline_notes.end()) done = inline_notes.emplace(id, _note(it->second)).first;
                return done->second;
            },
            t);
    }
    // Starting at the first body left drops the description; without any body the whole text is
    // used.
    size_t body = t.find(U"<body");
    std::vector<ustr> ps = _from_xml(body == ustr::npos ? uview(t) : uview(t).substr(body));
    text::Paras out;
    out.reserve(ps.size());
    for (ustr& p : ps) out.push_back(text::Plain(std::move(p)));
    return out;
}

}  // namespace slv::book
