#include "pdf/reader.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "base/errors.h"
#include "base/py.h"
#include "base/regex.h"
#include "base/uchar.h"
#include "pdf/pdf.h"

namespace slv::pdf {

namespace {

using LineSet = std::unordered_set<PdfLine, PdfLineHash>;
template <class V>
using LineMap = std::unordered_map<PdfLine, V, PdfLineHash>;
using PageKey = std::optional<long long>;  // no page: a line whose text was rewritten

const re::Pattern& COLOPHON() {
    static const re::Pattern p(
        "^\\s*©|\\bim ?werden|^\\s*(?:https?://|www\\.)\\S+\\s*$|^\\s*\\S+@\\S+\\.\\w+\\s*$|^Текст печатается по",
        re::IGNORECASE);
    return p;
}

struct Entry {
    long long page;
    double left, height, bottom;
    ustr text;
    PdfLine key() const { return PdfLine{left, height, text, page, bottom}; }
};

// Band of a line's bottom, as a whole number; a bottom that is no finite
// number has a band of its own.
long long band_of(double bottom) {
    if (!std::isfinite(bottom / 4)) return INT64_MIN;
    return py::py_round(bottom / 4);
}

ustr braces_to_parens(ustr s) {
    for (char32_t& c : s) {
        if (c == U'{') c = U'(';
        else if (c == U'}') c = U')';
    }
    return s;
}

bool _not_head(uview t) {
    static const re::Pattern NOTE_NUMBER("[^\\W\\d_][.,;:!?»“”\"…]{0,3}\\d{1,2}(?=[\\s.,;:!?»“”—]|$)");
    static const re::Pattern NUMBERED("\\d{1,3} [^\\W\\d_]");
    static const re::Pattern LOWER("[а-яё]");
    static const re::Pattern ENDS_NUMBER("[^\\W\\d_] \\d{1,2}$");
    size_t n = py::split(t).size();
    if (n < 2) return false;
    if (n >= 9) return true;
    if (NOTE_NUMBER.search(t)) return true;
    if (NUMBERED.match(t)) return true;
    return n >= 3 && (LOWER.match(t) || ENDS_NUMBER.search(t));
}

bool starts_with(uview s, uview p) { return s.substr(0, p.size()) == p; }
bool ends_with(uview s, uview p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// A glyph that the text layer could not name: MuPDF's replacement
// character, or a private-use code that a font without a map to Unicode
// gives.
bool unnamed(char32_t c) { return c == 0xFFFD || (c >= 0xE000 && c <= 0xF8FF); }

// The text field of a row, where it has one.
std::optional<uview> row_text(const ustr& row) {
    size_t tab = 0;
    for (int k = 0; k < 5; ++k) {
        tab = row.find(U'\t', tab);
        if (tab == ustr::npos) return std::nullopt;
        ++tab;
    }
    return uview(row).substr(tab);
}

// Letters of a Russian book whose font has no map to Unicode, read as
// Latin-1: the code points of U+00C0 to U+00FF are the byte values of
// Windows-1251 (and of TeX's T2A, which has them in the same places and
// ё, Ё, «, » and the dashes elsewhere).
char32_t from_1251(char32_t c) {
    if (c >= 0xC0 && c <= 0xFF) return c + 0x350;
    switch (c) {
        case 0xB8: case 0xBC: return U'ё';
        case 0xA8: case 0x9C: case 0x153: return U'Ё';
        default: return 0;
    }
}

// T2A's dashes and guillemets, which such a font gives as control codes.
char32_t t2a_sign(char32_t c) {
    switch (c) {
        case 0x13: return U'«';
        case 0x14: return U'»';
        case 0x15: return U'–';
        case 0x16: return U'—';
        default: return 0;
    }
}

// Contents set without dot leaders: three or more lines in a row on one
// page, each ending in a page number after a wide gap (the line holds far
// fewer characters than its width holds in running text), their right
// edges in line; with the contents heading just above them.
LineSet contents_lists(const std::vector<Entry>& R, const LineMap<double>& mx) {
    static const re::Pattern ENDS_PAGE("[^\\W\\d_].*\\s\\d{1,4}$");
    static const re::Pattern HEAD("\\s*(содержание|оглавление)\\.?\\s*", re::IGNORECASE);
    auto right = [&](const Entry& e) -> std::optional<double> {
        auto it = mx.find(e.key());
        if (it == mx.end() || it->second <= e.left) return std::nullopt;
        return it->second;
    };
    std::vector<double> dense;
    for (const Entry& e : R)
        if (std::optional<double> r = right(e)) dense.push_back(double(e.text.size()) / (*r - e.left));
    LineSet out;
    if (dense.empty()) return out;
    const double per_point = median(dense, "строк");
    auto entry = [&](const Entry& e) {
        std::optional<double> r = right(e);
        return r && double(e.text.size()) / (*r - e.left) < 0.6 * per_point && uchar::isdecimal(e.text.back()) &&
               ENDS_PAGE.search(e.text);
    };
    for (size_t i = 0; i < R.size();) {
        size_t j = i;
        double lo = 0, hi = 0;
        while (j < R.size() && R[j].page == R[i].page && entry(R[j])) {
            double r = *right(R[j]);
            lo = j == i ? r : std::min(lo, r);
            hi = j == i ? r : std::max(hi, r);
            if (hi - lo >= 3) break;
            ++j;
        }
        if (j - i >= 3) {
            if (i > 0 && R[i - 1].page == R[i].page && HEAD.fullmatch(R[i - 1].text)) out.insert(R[i - 1].key());
            for (size_t k = i; k < j; ++k) out.insert(R[k].key());
        }
        i = std::max(j, i + 1);
    }
    return out;
}

// Contents that name the chapters without page numbers (an e-book
// converter's own contents page): three or more lines of one page at most
// the body's height that each repeat a heading of a later page, with the
// few lines between them (a section's name).
LineSet contents_of_titles(const std::vector<Entry>& R, double body) {
    std::unordered_map<ustr, long long> last;  // a heading's text and the last page it stands on
    for (const Entry& e : R)
        if (e.height > body * 1.15) {
            auto [it, fresh] = last.try_emplace(e.text, e.page);
            if (!fresh) it->second = std::max(it->second, e.page);
        }
    LineSet out;
    if (last.empty()) return out;
    for (size_t i = 0; i < R.size();) {
        size_t j = i;
        std::vector<size_t> hits;
        for (; j < R.size() && R[j].page == R[i].page; ++j) {
            auto it = last.find(R[j].text);
            if (R[j].height <= body * 1.15 && it != last.end() && it->second > R[j].page) hits.push_back(j);
        }
        if (hits.size() >= 3 && 4 * hits.size() >= 3 * (hits.back() - hits.front() + 1))
            for (size_t k = hits.front(); k <= hits.back(); ++k) out.insert(R[k].key());
        i = j;
    }
    return out;
}

// A hyphen that ends the text and follows a letter: a word broken at the
// line end, or a compound such as "что-то" that the line end fell on.
bool letter_hyphen(uview s) { return s.size() >= 2 && s.back() == U'-' && uchar::isalpha(s[s.size() - 2]); }

// The hyphen of a compound stays when the line end falls on it: the next
// line begins with a particle that only such compounds end in ("-нибудь",
// "-либо"), or with "то"/"таки" after a pronoun or adverb that takes them.
// Typesetters never leave the halves of a hyphenated word so.
bool compound_hyphen(uview cur, uview next) {
    static const re::Pattern AFTER("(нибудь|либо|то|таки)(?![^\\W\\d_])");
    static const re::Pattern PRONOUN(
        "(?<![^\\W\\d_])(?:что|кто|где|куда|когда|как|какой|какая|какое|какие|чей|чья|чьё|чьи|зачем|почему|"
        "откуда|сколько|всё|так)-$",
        re::IGNORECASE);
    auto m = AFTER.match(next);
    if (!m) return false;
    ustr w = m->str(1);
    return w == U"нибудь" || w == U"либо" || PRONOUN.search(cur).has_value();
}

// The next line joined to the text so far: a word broken by a hyphen at the
// line end is whole again, anything else takes one space.
void join_line(ustr& cur, uview t) {
    if (ends_with(cur, U"-") && !ends_with(cur, U" -") && !compound_hyphen(cur, t)) {
        cur.pop_back();
        cur += t;
    } else if (ends_with(cur, U"-") && letter_hyphen(cur)) {
        cur += t;
    } else {
        cur = py::strip(cur + U" " + ustr(t));
    }
}

// Where a line stands: its page, bottom, left edge and height, which a
// rewritten text keeps.
using Place = std::tuple<long long, double, double, double>;
template <class Line>
Place place(const Line& l) {
    return Place{l.page, l.bottom, l.left, l.height};
}

// The note mark pattern of `mark` as it stands in the body text: the digits,
// raised digits or the digits in brackets, right after a word or its
// punctuation and before a gap or punctuation.
re::Pattern mark_pattern(const ustr& mark, bool bracketed) {
    static const ustr SUPERS = U"⁰¹²³⁴⁵⁶⁷⁸⁹";
    ustr alts = re::escape(mark);
    if (std::all_of(mark.begin(), mark.end(), [](char32_t c) { return c >= U'0' && c <= U'9'; })) {
        ustr sup;
        for (char32_t c : mark) sup.push_back(SUPERS[c - U'0']);
        alts += U"|" + sup + (bracketed ? U"|\\[" + alts + U"\\]" : U"");
    }
    return re::Pattern(U("(?<=[а-яёА-ЯЁa-zA-Z»\".,;:!?)])(") + alts + U(")(?=[\\s,.;:!?»)]|$)"));
}

// Notes set at the end of the book (an e-book converter's or a web page's):
// a section under "Примечания", or a final run of numbered paragraphs each
// with a link back to its mark. Each note whose mark is found in the text
// before it, the marks taken in turn, goes in place of its mark as a
// footnote does; the placed notes and the section's heading leave the text.
std::vector<PdfLine> pdf_endnotes(const std::vector<Entry>& R, const std::set<long long>& page_y, double body,
                                  const std::vector<PdfLine>& L) {
    static const re::Pattern TITLE("(?:Примечания|Комментарии|Сноски)\\.?", re::IGNORECASE);
    static const re::Pattern START("(\\d{1,3})[.)]?\\s+(\\S.*)");
    static const re::Pattern LONE("\\d{1,3}");
    static const re::Pattern BACK("\\s*(?:↩\uFE0E?|\\[\\d{1,3}\\])\\s*$");
    // Where the section may open: its title, else the last "1." line. The
    // patterns are asked only of lines that can match them.
    std::optional<size_t> head, from;
    std::optional<LineSet> lines;
    auto in_l = [&](const PdfLine& k) {
        if (!lines) lines.emplace(L.begin(), L.end());
        return lines->count(k) > 0;
    };
    for (size_t i = R.size(); i-- > 0;) {
        const Entry& e = R[i];
        bool title = e.text.size() <= 12 && uchar::isupper(e.text[0]);
        bool one = e.text.size() > 2 && e.text[0] == U'1' && !from;
        if ((!title && !one) || !in_l(e.key())) continue;
        if (title && TITLE.fullmatch(e.text)) {
            head = i;
            from = i + 1;
            break;
        }
        if (one) {
            auto m = START.fullmatch(e.text);
            if (m && m->str(1) == U"1") from = i;
        }
    }
    if (!from) return L;
    struct Note {
        ustr mark, text;
        std::vector<Place> lines;
        bool back = false;
    };
    std::vector<Note> notes;
    for (size_t i = *from; i < R.size(); ++i) {
        const Entry& e = R[i];
        Place at = place(e);
        if (num(e.text)) {
            // A note's number set as its title, where the page numbers are
            // lower and smaller; notes one to a page put their numbers in
            // one band too.
            bool next = LONE.fullmatch(e.text) && e.text == U(std::to_string(notes.size() + 1));
            if (next && (!page_y.count(band_of(e.bottom)) || e.height > body * 1.15))
                notes.push_back(Note{e.text, U"", {at}});
            continue;
        }
        if (!in_l(e.key())) continue;  // a running head
        if (auto m = START.fullmatch(e.text)) {
            notes.push_back(Note{m->str(1), m->str(2), {at}});
        } else if (notes.empty()) {
            return L;
        } else {
            Note& n = notes.back();
            if (n.text.empty()) n.text = e.text;
            else join_line(n.text, e.text);
            n.lines.push_back(at);
        }
        Note& n = notes.back();
        if (auto b = BACK.search(n.text)) {
            n.text.resize(size_t(b->start()));
            n.back = true;
        }
    }
    // Numbered 1, 2, 3, … and, without a title, every one linked back.
    if (notes.empty()) return L;
    for (size_t k = 0; k < notes.size(); ++k)
        if (notes[k].mark != U(std::to_string(k + 1)) || notes[k].text.empty() || (!head && !notes[k].back))
            return L;
    std::set<Place> region;
    for (size_t i = *from; i < R.size(); ++i) region.insert(place(R[i]));
    std::vector<PdfLine> out;
    std::vector<size_t> text;  // the lines before the section
    for (const PdfLine& l : L) {
        out.push_back(l);
        if (!region.count(place(l))) text.push_back(out.size() - 1);
    }
    std::set<Place> placed;
    size_t at = 0, pos = 0;  // the marks come in turn
    for (const Note& n : notes) {
        re::Pattern pat = mark_pattern(n.mark, true);
        for (size_t j = at; j < text.size(); ++j, pos = 0) {
            ustr& t = out[text[j]].text;
            if (auto m = pat.search(t, pos)) {
                ustr say = U" {Сноска: " + braces_to_parens(n.text) + U"}";
                t = t.substr(0, size_t(m->start())) + say + t.substr(size_t(m->end()));
                at = j;
                pos = size_t(m->start()) + say.size();
                placed.insert(n.lines.begin(), n.lines.end());
                break;
            }
        }
    }
    if (placed.empty()) return L;
    if (head) {
        placed.insert(place(R[*head]));
        // An FB2 book's notes keep their section's name, "notes", which its
        // converter sets just before the title.
        size_t k = *head;
        while (k > 0 && num(R[k - 1].text)) --k;
        if (k > 0 && py::lower(R[k - 1].text) == U"notes") placed.insert(place(R[k - 1]));
    }
    std::vector<PdfLine> kept;
    for (PdfLine& l : out)
        if (!placed.count(place(l))) kept.push_back(std::move(l));
    return kept;
}

// A line whose text received a note keeps the page and right edge of the
// row it was: its indent is measured against its own page's margin, which
// on mirrored pages differs from the book's smallest left edge.
void carry_over(const std::vector<PdfLine>& before, const std::vector<PdfLine>& after, LineMap<long long>& page_of,
                LineMap<double>& mx) {
    std::map<Place, const PdfLine*> was;
    bool any = false;
    for (const PdfLine& l : after) any = any || !page_of.count(l);
    if (!any) return;
    for (const PdfLine& l : before)
        if (l.page >= 0) was.try_emplace(place(l), &l);
    for (const PdfLine& l : after) {
        if (l.page < 0 || page_of.count(l)) continue;
        auto it = was.find(place(l));
        if (it == was.end()) continue;
        page_of.emplace(l, l.page);
        auto r = mx.find(*it->second);
        if (r != mx.end()) mx.emplace(l, r->second);
    }
}

}  // namespace

void refuse_unreadable(const std::vector<ustr>& rows) {
    size_t letters = 0, lost = 0;
    for (const ustr& row : rows) {
        std::optional<uview> t = row_text(row);
        if (!t) continue;
        for (char32_t c : *t) {
            if (unnamed(c)) ++lost;
            else letters += uchar::isalpha(c);
        }
    }
    if (lost > letters) throw UserError("В PDF нет текстового слоя: похоже, это скан.");
}

std::vector<ustr> redecode_1251(const std::vector<ustr>& rows) {
    // Only a book read almost wholly so: a Russian book with a few French
    // or German words keeps them.
    size_t latin1 = 0, letters = 0;
    for (const ustr& row : rows) {
        std::optional<uview> t = row_text(row);
        if (!t) continue;
        for (char32_t c : *t) {
            if (!uchar::isalpha(c)) continue;
            ++letters;
            latin1 += c >= 0xC0 && c <= 0xFF;
        }
    }
    if (letters == 0 || double(latin1) < 0.6 * double(letters)) return rows;
    std::vector<ustr> out;
    out.reserve(rows.size());
    for (const ustr& row : rows) {
        std::optional<uview> t = row_text(row);
        if (!t) {
            out.push_back(row);
            continue;
        }
        ustr text(*t);
        for (char32_t& c : text)
            if (char32_t d = t2a_sign(c)) c = d;
        // A run turns only when it holds a letter of the range and every
        // character of it has a Russian reading.
        size_t i = 0;
        while (i < text.size()) {
            if (!from_1251(text[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            bool letter = false;
            while (j < text.size() && from_1251(text[j])) letter = letter || (text[j] >= 0xC0 && text[j] <= 0xFF), ++j;
            if (letter)
                for (size_t k = i; k < j; ++k) text[k] = from_1251(text[k]);
            i = j;
        }
        out.push_back(row.substr(0, row.size() - t->size()) + text);
    }
    return out;
}

// Footnotes set in body type (a word processor's, from DOCX): the page's
// lowest rows, fewer than the rows above them, all of body height, below a
// gap wider than the page's step from line to line, the first opening with
// a note number and a space; the numbers count up by one from 1 or from
// the last such note of the pages before (`after`), and each stands glued
// to a word of the page's body text above, in the same order. The index of
// the first note row, or nothing.
template <class Row>
std::optional<size_t> body_type_notes(const std::vector<Row>& ls, double body, long long after) {
    static const re::Pattern START("(\\d{1,3})\\)?\\s+(?=\\S)");
    auto starts = [&](const Row& r) -> std::optional<ustr> {
        if (r.text.empty() || !uchar::isdecimal(r.text[0])) return std::nullopt;
        auto m = START.match(r.text);
        if (!m) return std::nullopt;
        return m->str(1);
    };
    auto body_height = [&](const Row& r) { return std::fabs(r.height - body) <= body * 0.12; };
    if (ls.size() < 5) return std::nullopt;
    // Only a page whose foot holds a numbered row is measured.
    std::vector<size_t> heads;
    for (size_t j = ls.size(); j-- > ls.size() / 2 + 1 && body_height(ls[j]);)
        if (starts(ls[j])) heads.push_back(j);
    if (heads.empty()) return std::nullopt;
    std::vector<double> steps;
    for (size_t i = 1; i < ls.size(); ++i)
        if (body_height(ls[i]) && body_height(ls[i - 1])) steps.push_back(ls[i - 1].bottom - ls[i].bottom);
    if (steps.size() < 3) return std::nullopt;
    const double step = median(steps, "строк");
    // The topmost numbered row whose block reads as notes.
    std::optional<size_t> best;
    for (size_t j : heads) {
        if (ls[j - 1].bottom - ls[j].bottom <= step + body * 0.3) continue;
        std::optional<long long> prev;
        size_t row = 0, pos = 0;  // where the last mark was found
        bool ok = true;
        for (size_t i = j; i < ls.size() && ok; ++i) {
            std::optional<ustr> mark = starts(ls[i]);
            if (!mark) {
                // A row the note cutter would take for a note of its own.
                const ustr& t = ls[i].text;
                ok = t.empty() || !(uchar::isdecimal(t[0]) || t[0] == U'*' || uview(U"⁰¹²³⁴⁵⁶⁷⁸⁹").find(t[0]) != uview::npos);
                continue;
            }
            long long v = py::to_int(*mark);
            if (prev ? v != *prev + 1 : v != 1 && v != after + 1) {
                ok = false;
                break;
            }
            prev = v;
            re::Pattern pat = mark_pattern(*mark, false);
            bool found = false;
            for (; row < j; ++row, pos = 0)
                if (auto m = pat.search(ls[row].text, pos)) {
                    pos = size_t(m->end());
                    found = true;
                    break;
                }
            ok = found;
        }
        if (ok) best = j;
    }
    return best;
}

std::vector<PdfLine> pdf_notes(const std::vector<ustr>& rows, const std::vector<PdfLine>& L, double body) {
    static const re::Pattern MARK("^(\\*{1,3}|\\d{1,3}|[¹²³⁰⁴-⁹]{1,3})\\)?\\s*(?=\\S)");
    static const ustr SUPERS = U"⁰¹²³⁴⁵⁶⁷⁸⁹";
    struct Row {
        double bottom, height;
        ustr text;
        PdfLine key;
    };
    std::map<long long, std::vector<Row>> by_page;
    std::vector<long long> order;
    for (const ustr& row : rows) {
        std::vector<ustr> f = py::split(row, U"\t");
        if (f.size() != 6 || py::strip(f[5]).empty() || num(f[5])) continue;
        std::optional<long long> pg = whole(f[0]);
        std::optional<double> left = number(f[1]), bottom = number(f[3]), height = number(f[4]);
        if (!pg || !left || !bottom || !height) return L;
        ustr t = py::strip(f[5]);
        auto [it, fresh] = by_page.try_emplace(*pg);
        if (fresh) order.push_back(*pg);
        it->second.push_back(Row{*bottom, *height, t, PdfLine{*left, *height, t, *pg, *bottom}});
    }
    auto small = [&](double h) { return h < body * 0.88; };
    auto join = [](ustr& note, const ustr& t) {
        if (ends_with(note, U"-") && !compound_hyphen(note, t)) {
            note.pop_back();
            note += t;
        } else if (letter_hyphen(note)) {
            note += t;
        } else {
            note += U" " + t;
        }
    };
    struct PageNotes {
        std::vector<PdfLine> text;                   // the body rows, top to bottom
        std::vector<std::pair<ustr, ustr>> notes;  // mark and text
    };
    std::vector<PageNotes> found;
    // The note that the next page's note area may go on with: its page and
    // where it is kept.
    long long open_page = 0;
    std::optional<std::pair<size_t, size_t>> open;
    long long body_mark = 0;  // the last note number in body type
    LineSet drop;
    for (long long pg : order) {
        std::vector<Row> ls = py::sorted_by(by_page[pg], [](const Row& r) { return r.bottom; }, true);
        size_t k = ls.size();
        while (k > 0 && small(ls[k - 1].height)) --k;
        bool body_type = false;
        if (k == ls.size()) {
            std::optional<size_t> j = body_type_notes(ls, body, body_mark);
            if (!j) continue;
            k = *j;
            body_type = true;
        }
        if (k == 0) continue;
        // A note area that opens without a mark goes on with the last note
        // of the page before; without such a note it is no note area.
        bool goes_on = open && open_page == pg - 1;
        if (!MARK.match(ls[k].text) && !goes_on) continue;
        PageNotes page;
        for (size_t i = 0; i < k; ++i) page.text.push_back(ls[i].key);
        for (size_t i = k; i < ls.size(); ++i) {
            const Row& r = ls[i];
            if (auto m = MARK.match(r.text)) {
                ustr mark = m->str(1);
                for (char32_t& c : mark) {
                    size_t d = SUPERS.find(c);
                    if (d != ustr::npos) c = U'0' + char32_t(d);
                }
                page.notes.emplace_back(mark, r.text.substr(static_cast<size_t>(m->end())));
            } else if (!page.notes.empty()) {
                join(page.notes.back().second, r.text);
            } else {
                join(found[open->first].notes[open->second].second, r.text);
            }
            drop.insert(r.key);
        }
        // A note in body type is known to end with its page: small type
        // at the next page's foot is no part of it.
        if (body_type) {
            open.reset();
            body_mark = py::to_int(page.notes.back().first);
        }
        else if (!page.notes.empty()) open = std::pair{found.size(), page.notes.size() - 1};
        open_page = pg;
        found.push_back(std::move(page));
    }
    LineMap<ustr> put;
    for (const PageNotes& page : found) {
        const std::vector<PdfLine>& text = page.text;
        for (const auto& [mark, note] : page.notes) {
            re::Pattern pat = mark_pattern(mark, false);
            ustr say = U" {Сноска: " + braces_to_parens(note) + U"}";
            bool placed = false;
            for (const PdfLine& key : text) {
                auto it = put.find(key);
                ustr cur = it != put.end() ? it->second : key.text;
                if (auto m = pat.search(cur)) {
                    put[key] = cur.substr(0, size_t(m->start())) + say + cur.substr(size_t(m->end()));
                    placed = true;
                    break;
                }
            }
            if (!placed) {
                const PdfLine& last = text.back();
                auto it = put.find(last);
                put[last] = (it != put.end() ? it->second : last.text) + say;
            }
        }
    }
    if (drop.empty() && put.empty()) return L;
    std::vector<PdfLine> out;
    for (const PdfLine& l : L) {
        if (drop.count(l)) continue;
        auto it = put.find(l);
        out.push_back(l);
        if (it != put.end()) out.back().text = it->second;
    }
    return out;
}

text::Paras read_pdf_rows(const std::vector<ustr>& raw) {
    // ---- Line entries, page numbers, chapter numbers, running heads ----
    refuse_unreadable(raw);
    std::vector<ustr> rows = pdf_rows(redecode_1251(raw));
    std::vector<Entry> R;
    LineMap<double> mx;
    for (const ustr& row : rows) {
        std::vector<ustr> f = py::split(row, U"\t");
        if (f.size() != 6) continue;
        ustr t = py::strip(f[5]);
        if (t.empty()) continue;
        std::optional<long long> pg = whole(f[0]);
        std::optional<double> left, height, bottom;
        if (pg) left = number(f[1]);
        if (left) height = number(f[4]);
        if (height) bottom = number(f[3]);
        if (!bottom) continue;
        R.push_back(Entry{*pg, *left, *height, *bottom, t});
        if (std::optional<double> right = number(f[2])) mx[R.back().key()] = *right;
    }
    if (std::all_of(R.begin(), R.end(), [](const Entry& e) { return num(e.text); }))
        throw UserError("В PDF нет текстового слоя: похоже, это скан.");
    std::set<long long> pages;
    std::vector<double> hs;
    for (const Entry& e : R) {
        pages.insert(e.page);
        if (!num(e.text)) hs.push_back(e.height);
    }
    const double body0 = median(hs, "строк текста");
    std::map<long long, std::set<long long>> band;
    for (const Entry& e : R)
        if (num(e.text)) band[band_of(e.bottom)].insert(e.page);
    std::set<long long> page_y;
    const double bar = std::max(3.0, 0.3 * double(pages.size()));
    for (auto& [b, ps] : band)
        if (double(ps.size()) >= bar) page_y.insert(b);
    static const re::Pattern CHAPTER("\\d{1,3}");
    // A number alone at the foot of its page is its page number, however few
    // pages carry one (a book that numbers only its chapter openings there).
    std::map<long long, const Entry*> lowest;
    for (const Entry& e : R) {
        const Entry*& l = lowest[e.page];
        if (!l || e.bottom < l->bottom) l = &e;
    }
    LineSet chap;
    long long expect = 1;
    for (const Entry& e : R) {
        if (CHAPTER.fullmatch(e.text) && !page_y.count(band_of(e.bottom)) && py::to_int(e.text) == expect &&
            e.height >= 0.9 * body0 && lowest[e.page] != &e) {
            chap.insert(e.key());
            ++expect;
        }
    }
    std::vector<PdfLine> L;
    LineMap<long long> page_of;
    for (const Entry& e : R) {
        PdfLine k = e.key();
        if (!num(e.text) || chap.count(k)) L.push_back(k);
        page_of.try_emplace(k, e.page);
    }
    L = drop_running_heads(rows, L);

    // ---- Body height, front matter, margins, footnotes ----
    std::vector<double> bh;
    for (const PdfLine& l : L)
        if (!num(l.text)) bh.push_back(l.height);
    const double body = median(bh, "строк основного текста");
    auto body_height = [&](double h) { return std::fabs(h - body) <= body * 0.12; };
    auto plain = [&](double h, uview t) {
        return body_height(h) && !text::TOC().search(t) && !COLOPHON().search(t);
    };
    LineSet contents = contents_lists(R, mx);
    contents.merge(contents_of_titles(R, body));
    long long first = 0;
    for (long long p : pages) {
        int count = 0;
        for (const Entry& e : R) count += e.page == p && plain(e.height, e.text) && !contents.count(e.key());
        if (count >= 8) {
            first = p;
            break;
        }
    }
    if (first > 6) {
        bool drop = first > 12;
        if (!drop) {
            size_t words = 0;
            for (const Entry& e : R)
                if (e.page < first) words += py::split(e.text).size();
            drop = words > 150;
        }
        if (drop) first = 0;
    }
    LineSet front = contents;
    for (const Entry& e : R)
        if (e.page < first) front.insert(e.key());
    auto page_key = [&](const PdfLine& l) -> PageKey {
        auto it = page_of.find(l);
        if (it == page_of.end()) return std::nullopt;
        return it->second;
    };
    std::map<PageKey, std::vector<double>> xs;
    for (const PdfLine& l : L)
        if (body_height(l.height)) xs[page_key(l)].push_back(l.left);
    std::map<PageKey, double> lefts;
    for (auto& [k, v] : xs) {
        std::sort(v.begin(), v.end());
        lefts[k] = v[v.size() / 7];
    }
    double left0 = L.front().left;
    for (const PdfLine& l : L) left0 = std::min(left0, l.left);
    std::vector<PdfLine> before = std::move(L);
    L = pdf_endnotes(R, page_y, body, pdf_notes(rows, before, body));
    carry_over(before, L, page_of, mx);

    // ---- Paragraphs and headings ----
    text::Paras out;
    ustr cur;
    std::vector<ustr> opt;
    auto flush = [&] {
        if (!opt.empty()) {
            out.push_back(text::Plain(U"{" + braces_to_parens(py::join(U" ", opt)) + U"}"));
            opt.clear();
        }
        if (!cur.empty()) {
            out.push_back(text::Plain(cur));
            cur.clear();
        }
    };
    const size_t n = L.size();
    std::vector<PageKey> P(n);
    for (size_t i = 0; i < n; ++i) P[i] = page_key(L[i]);
    std::vector<double> near(n);
    std::vector<bool> small_block(n, false);
    // Small type: one size below the body's (LaTeX's \small) counts too.
    auto small = [&](const PdfLine& l) { return l.height < body * 0.95; };
    for (size_t i = 0; i < n; ++i) {
        const PdfLine& line = L[i];
        // A block set smaller than the body (an epigraph, a letter) is
        // judged among the lines of its own size.
        // Type one size below the body's is told from it by half the
        // difference.
        const double near_size = std::min(line.height * 0.12, (body - line.height) / 2);
        auto same_size = [&](double h) {
            return small(line) ? std::fabs(h - line.height) <= near_size : body_height(h);
        };
        std::vector<size_t> ks;
        for (size_t k = i >= 4 ? i - 4 : 0; k < std::min(n, i + 5); ++k)
            if (k != i && P[k] == P[i] && same_size(L[k].height)) ks.push_back(k);
        auto lf = lefts.find(P[i]);
        double base = lf != lefts.end() ? lf->second : left0;
        double m = base;
        if (!ks.empty()) {
            std::vector<double> xv;
            for (size_t k : ks) xv.push_back(L[k].left);
            std::sort(xv.begin(), xv.end());
            m = xv[xv.size() / 2];
        }
        auto aligned = [&](size_t k) { return std::fabs(L[k].left - m) < 3; };
        std::vector<size_t> cl;
        std::vector<double> r;
        for (size_t k : ks)
            if (aligned(k)) {
                cl.push_back(k);
                auto it = mx.find(L[k]);
                r.push_back(it != mx.end() ? it->second : 0);
            }
        auto group = [&](bool below) {
            size_t count = 0;
            for (size_t k : ks) {
                if ((k < i) != below) continue;
                if (!aligned(k)) return false;
                ++count;
            }
            return count >= 2;
        };
        bool side = group(true) || group(false);
        bool block = side && cl.size() >= 3 &&
                     *std::max_element(r.begin(), r.end()) - *std::min_element(r.begin(), r.end()) < 6;
        if (small(line)) {
            // A small-type block of three lines will do, all its lines in
            // line, and its last line may end short of the others.
            auto end = r.end();
            if (r.size() >= 2 && cl.back() > i && r.back() == *std::min_element(r.begin(), r.end())) --end;
            block = ks.size() >= 2 && cl.size() == ks.size() &&
                    *std::max_element(r.begin(), end) - *std::min_element(r.begin(), end) < 6;
        }
        // Only a line of the block itself is measured against the block: the
        // paragraph after it, back at the page margin, still breaks.
        bool inside = std::fabs(line.left - m) < 3;
        bool in_block = block && inside && m > base + 8 && !starts_with(line.text, U"—");
        near[i] = in_block ? m - 2 : base;
        small_block[i] = small(line) && in_block;
    }
    // Whether line a, ending short of `edge`, had room for the first word of
    // line b: then a paragraph (or a line of verse) ended with a.
    auto word_fits = [&](const PdfLine& a, const PdfLine& b, double edge) {
        auto ra = mx.find(a), rb = mx.find(b);
        if (ra == mx.end() || rb == mx.end() || b.text.empty()) return false;
        const ustr& t = b.text;
        size_t word = size_t(std::find_if(t.begin(), t.end(), [](char32_t ch) { return uchar::isspace(ch); }) - t.begin());
        double per_char = (rb->second - b.left) / double(t.size());
        return edge - ra->second > 1.2 * per_char * double(word + 1) + b.height * 0.5;
    };
    // Lines in small type in line with each other right of the margin are
    // a block of their own too (an epigraph of two lines, or set ragged)
    // when none of them had room left for the next one's first word; verse
    // stays lines.
    auto in_line = [&](size_t i, size_t k) {
        const PdfLine &a = L[i], &b = L[k];
        return P[i] == P[k] && small(a) && small(b) && std::fabs(a.height - b.height) <= b.height * 0.12 &&
               std::fabs(a.left - b.left) < 3 && b.left > near[k] + 8 && !starts_with(b.text, U"—");
    };
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && in_line(j - 1, j)) ++j;
        double edge = 0;
        bool full = j - i >= 2 && !small_block[i];
        for (size_t k = i; k < j && full; ++k) {
            auto r = mx.find(L[k]);
            if (r == mx.end()) full = false;
            else edge = std::max(edge, r->second);
        }
        for (size_t k = i; k + 1 < j && full; ++k) full = !word_fits(L[k], L[k + 1], edge);
        if (full)
            for (size_t k = i; k < j; ++k) {
                small_block[k] = true;
                if (k > i) near[k] = L[k].left - 2;
            }
        i = j;
    }
    // A block set in at body size with a first-line indent of its own (an
    // e-book converter's epigraph): after its opening line its lines step
    // back left, in line right of the margin, and every line but the last
    // had no room for the next one's first word.
    auto body_run = [&](size_t a, size_t b) {
        return P[a] == P[b] && body_height(L[a].height) && body_height(L[b].height);
    };
    for (size_t i = 1; i + 1 < n; ++i) {
        if (!body_run(i - 1, i) || L[i].left <= near[i] + 8 || L[i].left >= L[i - 1].left - 3) continue;
        size_t j = i + 1;
        while (j < n && body_run(i, j) && std::fabs(L[j].left - L[i].left) < 3) ++j;
        if (j - i < 2) continue;
        double edge = 0;
        bool full = true;
        for (size_t k = i - 1; k < j && full; ++k) {
            auto r = mx.find(L[k]);
            if (r == mx.end()) full = false;
            else edge = std::max(edge, r->second);
        }
        for (size_t k = i - 1; k + 1 < j && full; ++k) full = !word_fits(L[k], L[k + 1], edge);
        if (full)
            for (size_t k = i; k < j; ++k) near[k] = L[i].left - 2;
        i = j - 1;
    }
    // The usual step from one body line to the next on each page, measured
    // from its own lines (the book's where a page has too few); a wider
    // step is the blank space between two paragraphs.
    // A raised note mark lifts its line's top, not its bottom: such a line
    // still steps from the body lines around it.
    auto body_line = [&](double h) { return body_height(h) || (h > body && h <= body * 1.3); };
    auto follows = [&](size_t a, size_t b) {
        return L[a].page >= 0 && L[a].page == L[b].page && body_line(L[a].height) && body_line(L[b].height) &&
               L[a].bottom > L[b].bottom;
    };
    // The step itself is measured between lines of body height only: where
    // a raised mark makes its line taller (a browser's), it moves the line
    // down too, and on a page of short paragraphs those steps would raise
    // the median above the gaps between them.
    std::map<long long, std::vector<double>> page_steps;
    std::vector<double> all_steps;
    for (size_t i = 1; i < n; ++i)
        if (follows(i - 1, i) && body_height(L[i - 1].height) && body_height(L[i].height)) {
            page_steps[L[i].page].push_back(L[i - 1].bottom - L[i].bottom);
            all_steps.push_back(L[i - 1].bottom - L[i].bottom);
        }
    std::map<long long, double> step;
    if (!all_steps.empty()) {
        const double book_step = median(all_steps, "строк");
        for (auto& [pg, v] : page_steps) step[pg] = v.size() >= 3 ? median(v, "строк") : book_step;
    }
    auto wide = [&](size_t a, size_t b) {
        auto st = step.find(L[b].page);
        return follows(a, b) && st != step.end() && L[a].bottom - L[b].bottom > st->second + body * 0.5;
    };
    // Only a book set without first-line indents is read by its spacing: in
    // one with indents a wider step (space before a quotation) opens nothing.
    size_t indents = 0, gaps = 0;
    for (size_t i = 1; i < n; ++i)
        if (follows(i - 1, i)) {
            indents += L[i].left > near[i] + 8;
            gaps += wide(i - 1, i);
        }
    const bool spaced = 2 * indents < gaps;
    // In such a book a paragraph that ends at a page's foot shows only by
    // its last line ending clearly short of the column's right edge: short
    // by more than the next line's first word, which would have fitted.
    std::map<PageKey, double> column;
    if (spaced)
        for (size_t i = 0; i < n; ++i) {
            auto r = mx.find(L[i]);
            if (r == mx.end() || !body_line(L[i].height)) continue;
            auto [it, fresh] = column.try_emplace(P[i], r->second);
            if (!fresh) it->second = std::max(it->second, r->second);
        }
    auto ends_short = [&](size_t a, size_t b) {
        if (!spaced || P[a] == P[b] || !body_line(L[a].height)) return false;
        auto c = column.find(P[a]);
        if (c == column.end()) return false;
        return word_fits(L[a], L[b], c->second);
    };
    static const re::Pattern DECOR_TEXT("[^\\W\\d_]{2}|\\*");
    static const re::Pattern SPEECH_GOES_ON("— ?[а-яё]");
    std::optional<size_t> last;  // the body line before this one, when nothing stood between
    for (size_t i = 0; i < n; ++i) {
        const double x = L[i].left, h = L[i].height;
        const ustr& t = L[i].text;
        std::optional<size_t> above = last;
        last.reset();
        if (front.count(L[i]) || COLOPHON().search(t)) {
            if (!cur.empty()) {
                out.push_back(text::Plain(cur));
                cur.clear();
            }
            opt.push_back(t);
            continue;
        }
        if (!opt.empty()) flush();
        bool in_chap = chap.count(L[i]) > 0;
        bool bare = text::BARE().fullmatch(t).has_value();
        if (!in_chap && h > body * 1.15 && !DECOR_TEXT.search(t) && !bare) continue;
        // A line of asterisks alone breaks a chapter at any size.
        bool stars = std::count(t.begin(), t.end(), U'*') >= 3 &&
                     std::all_of(t.begin(), t.end(), [](char32_t c) { return c == U'*' || c == U' '; });
        if (in_chap || stars || (h > body * 1.15 && !_not_head(t))) {
            flush();
            out.push_back(text::Heading(t));
            continue;
        }
        if (bare) {
            flush();
            out.push_back(text::Plain(t));
            continue;
        }
        last = i;
        bool said = starts_with(cur, U"—") && ends_with(py::rstrip(cur), U"—") && starts_with(t, U"—");
        bool indent = x > near[i] + 8 && !said && !SPEECH_GOES_ON.match(t);
        // Paragraphs set apart by space rather than by an indent, and the
        // two ends of a small-type block or line (an attribution under an
        // epigraph, with a drop capital's paragraph after it).
        bool gap = false, edge = false;
        if (above) {
            gap = (spaced && wide(*above, i)) || ends_short(*above, i);
            edge = small_block[*above] != small_block[i] || small(L[*above]) != small(L[i]);
        }
        // A word broken at the line end goes on, whatever the next line's
        // place: a lower-case letter cannot open a paragraph.
        bool broken = letter_hyphen(cur) && !t.empty() && uchar::islower(t[0]);
        if (!cur.empty() && (indent || gap || edge) && !broken) {
            out.push_back(text::Plain(cur));
            cur.clear();
        }
        join_line(cur, t);
    }
    flush();
    return out;
}

text::Paras read_pdf(const std::string& path) {
    std::vector<ustr> rows;
    try {
        rows = lines(path);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        ustr why = from_utf8_lossy(e.what());
        if (why.size() > 300) why.resize(300);
        throw UserError("Не удалось прочитать PDF: " + to_utf8(why));
    }
    return read_pdf_rows(rows);
}

}  // namespace slv::pdf
