#include "text/tokens.h"

#include <algorithm>
#include <optional>

#include "base/py.h"
#include "text/consts.h"
#include "text/paragraph.h"
#include "text/roman.h"

namespace slv::text {

namespace {

std::vector<ustr> escaped_abbr() {
    std::vector<ustr> out;
    for (u32string_view a : ABBR_DOT) out.push_back(re::escape(a));
    return out;
}

// Dotted abbreviations, longest escaped entry first so that "г-жа" wins over
// "г"; group 1 is the abbreviation without its dot.
const re::Pattern& _ABBR_RE() {
    static const re::Pattern p = [] {
        std::vector<ustr> alts = escaped_abbr();
        std::stable_sort(alts.begin(), alts.end(),
                         [](const ustr& a, const ustr& b) { return a.size() > b.size(); });
        return re::Pattern(U"(?<![а-яёА-ЯЁa-zA-Z0-9-])(" + py::join(U"|", alts) +
                               U"|[а-яёА-ЯЁ])\\.",
                           re::IGNORECASE);
    }();
    return p;
}

const re::Pattern& _ABBR_NODOT() {
    static const re::Pattern p("(?<![а-яёА-ЯЁ])(тыс|млн|млрд)(?![а-яёА-ЯЁ])", re::IGNORECASE);
    return p;
}

const re::Pattern& _ROMAN_ANY() {
    static const re::Pattern p("(?<![\\wа-яёА-ЯЁ])([IVXLCХ]+)(?![\\wа-яёА-ЯЁ])");
    return p;
}

u32string_view abbr_num(uview low) {
    for (auto [k, v] : ABBR_NUM)
        if (k == low) return v;
    return {};
}

// A Roman numeral typed with at least one Cyrillic "Х" becomes its value;
// a numeral in Latin letters only is left for the foreign-word rule.
ustr _roman(const re::Match& m) {
    ustr w = m.str();
    if (w.find(U'Х') == ustr::npos) return w;
    ustr r = w;
    std::replace(r.begin(), r.end(), U'Х', U'X');
    // r holds only the numeral letters, so roman's pattern asks exactly for
    // a well-formed numeral.
    std::optional<int> v = roman(r);
    if (!v) return w;
    return from_utf8(std::to_string(*v));
}

// The word with a space on each side, as the rewrites insert it.
ustr spaced(uview w) {
    ustr r;
    r.reserve(w.size() + 2);
    r += U' ';
    r += w;
    r += U' ';
    return r;
}

ustr _abbr(const re::Match& m) {
    ustr low = py::lower(m.str(1));
    if (low == U"я") return m.str();
    if (u32string_view num = abbr_num(low); !num.empty()) return spaced(num);
    if (low == U"гг" || low == U"вв") low.resize(1);
    if (low.starts_with(U"г-")) return U" ~господ ";
    std::replace(low.begin(), low.end(), U'ё', U'е');
    return spaced(U"~" + low);
}

}  // namespace

const re::Pattern& _ABBR_END() {
    static const re::Pattern p(U"(?<![а-яёА-ЯЁa-zA-Z0-9-])(?:" + py::join(U"|", escaped_abbr()) +
                                   U"|[а-юёА-ЮЁ])$",
                               re::IGNORECASE);
    return p;
}

namespace {
ustr without_hyphens(ustr t) {
    std::replace(t.begin(), t.end(), U'ё', U'е');
    if (t.find(U'-') != ustr::npos) {
        static const re::Pattern hyphen("(?<=[а-я])-(?=[а-я])");
        t = hyphen.sub([](const re::Match&) { return ustr(); }, t);
    }
    return t;
}
}  // namespace

ustr norm(uview s) { return without_hyphens(old_spelling(py::lower(s))); }

ustr join_hyphens(uview s) { return without_hyphens(py::lower(s)); }

// Each rewrite runs only when the text holds a character its pattern needs.
ustr book_marks(uview s) {
    ustr t(s);
    std::replace(t.begin(), t.end(), U'~', U' ');
    if (t.find(U'-') != ustr::npos) {
        static const re::Pattern ordinal("(\\d)-(?:[а-яё]{1,3})(?![а-яё])");
        t = ordinal.sub([](const re::Match& m) { return m.str(1); }, t);
    }
    if (t.find_first_of(U"IVXLCХ") != ustr::npos) t = _ROMAN_ANY().sub(_roman, t);
    if (t.find(U'.') != ustr::npos) t = _ABBR_RE().sub(_abbr, t);
    if (t.find_first_of(U"тТмМ") != ustr::npos)
        t = _ABBR_NODOT().sub(
            [](const re::Match& m) { return spaced(abbr_num(py::lower(m.str(1)))); },
            t);
    return t;
}

std::vector<ustr> tokens(uview s, bool book) {
    ustr t(s);
    if (t.find_first_of(U"№%§") != ustr::npos)
        for (auto [sign, word] : SIGNS) t = py::replace(t, sign, word);
    if (book) t = book_marks(t);
    static const re::Pattern word("~[а-я]+|[а-я0-9]+|[a-zà-öø-ÿœ]+");
    static const re::Pattern repeated("^([а-я])\\1*$");
    std::vector<ustr> out = word.findall(norm(t));
    for (ustr& w : out) {
        if (LATIN.find(w[0]) != u32string_view::npos)
            w = FOREIGN;
        else if (w[0] != U'~' && w.size() > 1)
            if (auto m = repeated.match(w)) w = m->str(1);
    }
    return out;
}

ustr show(const std::vector<ustr>& words) {
    ustr s = py::join(U" ", words);
    std::erase(s, U'~');
    return s;
}

}  // namespace slv::text
