/*
 * Cleans the paragraphs a book reader produced and marks optional text by wrapping it in braces.
 * fix_unicode, script_marks and captions each look at one paragraph, while stanzas and tidy need
 * the whole list because they judge a paragraph by its neighbours. The braces are the link between
 * steps: captions and stanzas write them, and tidy uses them to find the optional paragraph that
 * interrupts a sentence, so it has to run after both. is_heading_line stands apart and only
 * answers a question about one line.
 */
#include "book/steps.h"

#include <algorithm>

#include "base/py.h"
#include "base/regex.h"
#include "text/roman.h"

namespace slv::book {

namespace {

// Patterns are compiled on first use and kept.
const re::Pattern& _NOTE() {
    // At most 40 characters on one line; an empty "[]" matches too.
    static const re::Pattern p("\\[[^\\]\\n]{0,40}\\]");
    return p;
}
const re::Pattern& _URL() {
    // \S+ also takes punctuation touching the address, so a sentence's full stop goes with it.
    static const re::Pattern p("(?:https?://|www\\.)\\S+");
    return p;
}
const re::Pattern& _HINT() {
    // The lazy group leaves closing blanks outside the hint. A digit or comma inside prevents a
    // match.
    static const re::Pattern p("\\(\\s*([а-яёА-ЯЁ][а-яёА-ЯЁ\\s-]*?)\\s*\\)");
    return p;
}
const re::Pattern& _STRESS() {
    // The capital vowel must follow a small letter, so neither "Замок" nor "ГУМ" counts as
    // stressed.
    static const re::Pattern p("[а-яё][АЕЁИОУЫЭЮЯ]");
    return p;
}
const re::Pattern& _CAPTION() {
    // Abbreviations may lack a number, full words may not. The final \s demands text after the
    // label, so "Таблица 2" alone is no caption.
    static const re::Pattern p(
        "^(?:(?:Рис|Илл|Табл)\\.\\s*(?:\\d+[а-я]?)?|(?:Рисунок|Иллюстрация|Фото|Схема|Таблица)\\s*"
        "\\d+[а-я]?)\\s*[.:—–-]?\\s");
    return p;
}
const re::Pattern& lower_start() {
    static const re::Pattern p("[а-яё]");
    return p;
}

bool has_surrogate(uview s) {
    return std::any_of(s.begin(), s.end(), [](char32_t c) { return is_surrogate(c); });
}

// A blank paragraph counts as ended, so tidy joins nothing to it and can rely on a last character.
bool ends_sentence(uview a) {
    ustr s = py::rstrip(a);
    return s.empty() || END_CHARS.find(s.back()) != uview::npos;
}

}  // namespace

Para fix_unicode(const Para& t) {
    // Text without surrogates returns untouched, including any U+FFFD it holds.
    if (!has_surrogate(t.text)) return t;
    // Through UTF-16 and back: a high half followed by a low half is one
    // character; what is left of the halves, and every U+FFFD, goes.
    ustr joined = from_utf16(to_utf16(t.text));
    ustr out;
    out.reserve(joined.size());
    for (char32_t c : joined)
        if (!is_surrogate(c) && c != U'\uFFFD') out += c;
    return t.with_text(std::move(out));
}

Para script_marks(const Para& p) {
    static const re::Pattern word("\\S+");
    static const re::Pattern wordchar("\\w");
    static const re::Pattern spaces("\\s{2,}");
    ustr t = _URL().sub("", _NOTE().sub("", p.text));
    ustr out;
    size_t pos = 0;
    for (const re::Match& m : _HINT().finditer(t)) {
        ustr hint = m.str(1);
        std::vector<ustr> hint_words = py::split(hint);
        // The hint needs a stress somewhere, and each word longer than three characters needs its
        // own.
        bool ok = _STRESS().search(hint).has_value();
        for (const ustr& w : hint_words)
            if (!(w.size() <= 3 || _STRESS().search(w))) ok = false;
        if (!ok) continue;
        size_t start = static_cast<size_t>(m.start());
        uview before = uview(t).substr(pos, start - pos);
        std::vector<re::Match> words = word.finditer(before);
        size_t n = hint_words.size(), k = words.size();
        // Walks back over as many words as the hint has. Tokens without a word character, such as
        // a dash, are not counted but are replaced too. The hint starts with a letter, so n is at
        // least 1 and k ends on a valid index.
        while (n > 0 && k > 0) {
            --k;
            if (wordchar.search(words[k].str())) --n;
        }
        // Nothing precedes the hint, for example directly after another one: it is inserted
        // without replacing anything.
        if (words.empty())
            out += before;
        else
            out += before.substr(0, static_cast<size_t>(words[k].start()));
        out += py::lower(hint);
        pos = static_cast<size_t>(m.end());
    }
    out += uview(t).substr(pos);
    // Single tabs survive; only runs of two or more blanks shrink.
    ustr r = py::strip(spaces.sub(" ", out));
    if (r == p.text) return p;
    return p.with_text(std::move(r));
}

Para captions(const Para& p) {
    const ustr& t = p.text;
    if (p.heading || t.find(U'{') != ustr::npos || t.size() > 300 || !_CAPTION().match(t)) return p;
    return text::Plain(U"{" + t + U"}");
}

Paras stanzas(const Paras& paras) {
    std::vector<size_t> pos;
    for (size_t i = 0; i < paras.size(); ++i)
        if (paras[i].heading && text::BARE().fullmatch(py::strip(paras[i].text))) pos.push_back(i);
    if (pos.size() < 10) return paras;
    std::vector<size_t> sizes;
    for (size_t n = 0; n < pos.size(); ++n) {
        size_t i = pos[n];
        size_t e = n + 1 < pos.size() ? pos[n + 1] : paras.size();
        // Any other heading also ends the section, so a number followed at once by a title has
        // size 0.
        size_t j = i + 1;
        while (j < e && !paras[j].heading) ++j;
        size_t words = 0;
        for (size_t q = i + 1; q < j; ++q) words += py::split(paras[q].text).size();
        sizes.push_back(words);
    }
    // The median keeps a few very long sections from hiding that the rest are short.
    std::sort(sizes.begin(), sizes.end());
    size_t m = sizes.size();
    double median = m % 2 ? static_cast<double>(sizes[m / 2])
                          : (static_cast<double>(sizes[m / 2 - 1]) + static_cast<double>(sizes[m / 2])) / 2;
    if (median >= 120) return paras;
    Paras out;
    out.reserve(paras.size());
    // This pass ignores the heading flag, so plain bare numbers are wrapped as well.
    for (const Para& p : paras) {
        ustr s = py::strip(p.text);
        if (text::BARE().fullmatch(s))
            out.push_back(text::Plain(U"{" + s + U"}"));
        else
            out.push_back(p);
    }
    return out;
}

Paras tidy(const Paras& paras) {
    static const re::Pattern contents("(?i)\\s*(содержание|оглавление)\\.?\\s*");
    Paras out;
    out.reserve(paras.size());
    for (size_t n = 0; n < paras.size(); ++n) {
        const Para& p = paras[n];
        const ustr& t = p.text;
        bool braced = t.find(U'{') != ustr::npos;
        if (!braced && text::TOC().search(t)) {
            out.push_back(text::Plain(U"{" + t + U"}"));
        } else if (p.heading && contents.fullmatch(t) && n + 1 < paras.size() &&
                   text::TOC().search(paras[n + 1].text)) {
            // A contents title is wrapped only if a contents line follows it.
            out.push_back(text::Plain(U"{" + py::strip(t) + U"}"));
        } else {
            out.push_back(p);
        }
    }
    // A join needs a piece on each side of the optional paragraph.
    if (out.size() < 3) return out;

    // The optional paragraph under test travels down while it joins the
    // pieces around it; everything before it is final.
    Paras res;
    res.reserve(out.size());
    res.push_back(std::move(out[0]));
    Para c = std::move(out[1]);
    for (size_t k = 2; k < out.size(); ++k) {
        Para& a = res.back();
        const Para& b = out[k];
        bool join = !c.text.empty() && c.text.front() == U'{' && c.text.back() == U'}' &&
                    !a.heading && !b.heading && !a.text.empty() && !ends_sentence(a.text) &&
                    lower_start().match(b.text);
        if (join) {
            ustr s = py::rstrip(a.text);
            // A hyphen at the break is taken as a split word: "доро-" and "ге" become "дороге".
            if (s.back() == U'-') {
                s.pop_back();
                s += b.text;
            } else {
                s += U' ';
                s += b.text;
            }
            // b is now part of a, and c stays in hand to be tested against the next paragraph, so
            // a sentence in several pieces is gathered whole before c is written.
            a = text::Plain(std::move(s));
            c.heading = false;
        } else {
            res.push_back(std::move(c));
            c = b;
        }
    }
    res.push_back(std::move(c));
    return res;
}

// Accepts a keyword plus one word, a standalone title such as "Пролог", or a Roman numeral with an
// optional title.
bool is_heading_line(uview p) {
    static const re::Pattern part("(?i)(глава|часть|книга|том|ночь|действие|явление)\\s+[\\w-]+\\.?");
    static const re::Pattern alone("(?i)(пролог|эпилог|предисловие|послесловие)\\.?");
    static const re::Pattern numbered("([IVXLC]+)\\.?(?:\\s+(.+))?");
    static const re::Pattern closing("[.,;:!?…]$");
    ustr t = py::strip(p);
    if (part.fullmatch(t) || alone.fullmatch(t)) return true;
    auto m = numbered.fullmatch(t);
    if (!m || !text::roman(m->str(1))) return false;
    if (!m->matched(2)) return true;
    ustr title = m->str(2);
    // Over eight words or closing punctuation suggests a sentence that merely starts with a
    // numeral letter.
    return py::split(title).size() <= 8 && !closing.search(title);
}

}  // namespace slv::book
