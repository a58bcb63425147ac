/*
 * Runs regular expressions written in Python's re dialect on PCRE2. The pattern is read once from
 * left to right and rewritten as PCRE2 text, with Python's own character classes spelled out as
 * code point ranges. The result sits in a shared Impl, which compiles up to three forms of it
 * (search, anchored, full) on first use, each guarded by a once flag. A search clips the text,
 * runs PCRE2 with a match context kept per thread, and copies the covered text and group offsets
 * into a Match that also holds the Impl. Replacing, splitting and iterating go through one scan
 * loop, and templates are parsed to pieces before that loop starts.
 */
#include "base/regex.h"

// Must stand before the include, which picks its types by it. With 32-bit units one unit is one
// code point, so the offsets PCRE2 reports index a ustr directly.
#define PCRE2_CODE_UNIT_WIDTH 32
#include <pcre2.h>
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string>

#include <unicode/uchar.h>

#include "base/uchar.h"

namespace slv::re {

namespace {

constexpr Flags UNICODE_FLAG = 32;  // Python's re.UNICODE: the default here

std::string pos_text(size_t pos) { return " at position " + std::to_string(pos); }

// The position is an index in code points into the pattern or the template being read.
[[noreturn]] void fail(const std::string& what, size_t pos) { throw Error(what + pos_text(pos)); }

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_octal(char32_t c) { return c >= '0' && c <= '7'; }
bool is_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char32_t c) { return is_ascii_letter(c) || is_ascii_digit(c); }
bool is_verbose_space(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// str.isidentifier, without the NFKC step (group names are the system's own).
bool is_identifier(uview s) {
    // The first character must be a letter-like one or "_", later ones may be digits too: "a1" is
    // a name, "1a" and "1" are not. Callers use this to tell a group name from a group number.
    if (s.empty()) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        UChar32 c = static_cast<UChar32>(s[i]);
        bool ok = c == '_' || u_hasBinaryProperty(c, i ? UCHAR_XID_CONTINUE : UCHAR_XID_START);
        if (!ok) return false;
    }
    return true;
}

// Python's ESCAPES table (\b is a backspace only inside a set).
int simple_escape(char32_t c) {
    // The result is -1 when c is not in the table. \b is left out, so each caller decides what it
    // means at that place.
    switch (c) {
        case 'a': return 7;
        case 'f': return 12;
        case 'n': return 10;
        case 'r': return 13;
        case 't': return 9;
        case 'v': return 11;
        case '\\': return '\\';
        default: return -1;
    }
}

// A literal for PCRE2: ASCII punctuation and controls escaped, everything
// else as it is (nothing above ASCII has a meaning in its syntax).
void put_char(ustr& out, char32_t c) {
    // Escaping by number keeps a literal from acting as syntax both inside and outside a class:
    // "-" becomes \x{2d} and a newline \x{a}.
    if (is_ascii_alnum(c) || c >= 0x80) {
        out += c;
        return;
    }
    // The digits come out lowest first, so they are buffered and then written backwards: 0x2d
    // stores "d", "2" and writes "2d". The do-while gives code point 0 its one digit.
    static const char hex[] = "0123456789abcdef";
    char buf[16];
    int n = 0;
    uint32_t v = static_cast<uint32_t>(c);
    do {
        buf[n++] = hex[v & 15];
        v >>= 4;
    } while (v);
    out += U"\\x{";
    while (n) out += static_cast<char32_t>(buf[--n]);
    out += U'}';
}

// Writes the inside of a class without the brackets. Two neighbours need no hyphen: a to b gives
// "ab", a to z gives "a-z". The hyphen is added raw, while an end point that is itself a hyphen
// gets escaped by put_char.
void put_ranges(ustr& out, const uchar::Ranges& r) {
    for (auto [lo, hi] : r) {
        put_char(out, lo);
        if (hi != lo) {
            if (hi != lo + 1) out += U'-';
            put_char(out, hi);
        }
    }
}

// Needs ranges that are sorted and do not overlap. For 0x30-0x39 the result is 0-0x2F and
// 0x3A-0x10FFFF.
uchar::Ranges complement(const uchar::Ranges& r) {
    uchar::Ranges out;
    char32_t next = 0;
    // next is the first code point not yet accounted for; a range that begins past it leaves a
    // gap, which belongs to the result. Ranges that touch leave none.
    for (auto [lo, hi] : r) {
        if (lo > next) out.emplace_back(next, lo - 1);
        next = hi + 1;
    }
    // Up to the last code point only: PCRE2's case-insensitive class
    // building overflows its stack on a range up to 0xFFFFFFFF.
    if (next <= 0x10FFFF) out.emplace_back(next, 0x10FFFF);
    return out;
}

// Python's classes behind \d \s \w and their ASCII forms.
enum class Cat { Digit, Space, Word };

// The table is indexed by ASCII form, category and negation, and is filled once for all threads.
// The reference stays valid for the rest of the run, so callers need no copy.
const uchar::Ranges& cat_ranges(Cat c, bool ascii, bool negated) {
    static std::once_flag once;
    static uchar::Ranges tab[2][3][2];
    std::call_once(once, [] {
        // The rows must follow the order of the Cat enumerators, since the enumerator's value is
        // the row index.
        const uchar::Ranges uni[3] = {uchar::ranges(&uchar::isdecimal),
                                      uchar::ranges(&uchar::isspace),
                                      uchar::ranges(&uchar::isword)};
        // Each row is in ascending order, as complement() needs; "_" lies between "Z" and "a". The
        // range from \t to \r also takes in \n, \v and \f.
        const uchar::Ranges asc[3] = {{{'0', '9'}},
                                      {{'\t', '\r'}, {' ', ' '}},
                                      {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}}};
        for (int k = 0; k < 3; ++k) {
            tab[0][k][0] = uni[k];
            tab[0][k][1] = complement(uni[k]);
            tab[1][k][0] = asc[k];
            tab[1][k][1] = complement(asc[k]);
        }
    });
    return tab[ascii][static_cast<int>(c)][negated];
}

// One class item (a single code point, a range or a category) of a set.
struct Item {
    enum Kind { Char, Category } kind = Char;
    char32_t c = 0;
    Cat cat = Cat::Digit;
    bool negated = false;
};

// What the Translator hands over. Named groups are written to pcre as plain numbered ones, so
// their names exist in groupindex and nowhere in the PCRE2 text. flags are Python's, with the
// global inline ones merged in; options are the PCRE2 bits made from them.
struct Translation {
    ustr pcre;
    uint32_t options = 0;
    Flags flags = 0;
    int groups = 0;
    std::map<ustr, int> groupindex;
    // PCRE2 10.42's JIT compares case-insensitive back-references above
    // ASCII case-sensitively in non-UTF mode; such patterns run interpreted.
    bool jit = true;
};

// Reads a pattern in Python's dialect and writes the same pattern for PCRE2.
class Translator {
public:
    // The pattern is kept as a view and must outlive the Translator. Verbose and ASCII mode have
    // no PCRE2 option here; they are carried out while reading, which is why they live in members
    // that a group can change.
    Translator(uview p, Flags flags) : p_(p) {
        t_.flags = flags;
        verbose_ = flags & VERBOSE;
        ascii_ = flags & ASCII;
        icase_ = flags & IGNORECASE;
    }

    // Global flags come first because they decide how the rest is read. An unclosed "(" is
    // reported at the innermost open one. The options are taken from the flags last, when the
    // inline ones have been merged. The result is moved out, so a Translator serves for one run.
    Translation run() {
        parse_global_flags();
        while (i_ < p_.size()) step();
        if (!stack_.empty()) fail("missing ), unterminated subpattern", stack_.back().start);
        if (t_.flags & IGNORECASE) t_.options |= PCRE2_CASELESS;
        if (t_.flags & MULTILINE) t_.options |= PCRE2_MULTILINE;
        if (t_.flags & DOTALL) t_.options |= PCRE2_DOTALL;
        t_.groups = groups_;
        return std::move(t_);
    }

private:
    // One entry per unclosed parenthesis. The three booleans are the values from before the group,
    // which close() puts back, since scoped flags end with their group.
    struct Open {
        size_t start;
        int group;  // 0 for a non-capturing group
        bool verbose, ascii, icase;
    };

    uview p_;
    size_t i_ = 0;
    Translation t_;
    bool verbose_, ascii_;
    // Case-insensitive here: Python's classes then go in "(?-i:...)", since
    // they do not depend on case and PCRE2 would spend long on folding them.
    bool icase_;
    // Groups are numbered from 1 in the order of their opening parentheses, so this is also the
    // highest number a back-reference may use so far.
    int groups_ = 0;
    std::vector<Open> stack_;
    // Capturing groups whose ")" has not been read yet; a reference to one of them is refused.
    std::vector<int> open_groups_;
    ustr& out() { return t_.pcre; }

    bool at(char32_t c) const { return i_ < p_.size() && p_[i_] == c; }
    // Consumes the next character if it is c, and otherwise leaves the position alone.
    bool take(char32_t c) {
        if (!at(c)) return false;
        ++i_;
        return true;
    }

    // The result is 0 for a character that is no flag, so callers use it as a test as well. "L"
    // has a value here so that check_flags can refuse it with its own message.
    static Flags flag_of(char32_t c) {
        switch (c) {
            case 'a': return ASCII;
            case 'i': return IGNORECASE;
            case 'L': return 4;
            case 'm': return MULTILINE;
            case 's': return DOTALL;
            case 'u': return UNICODE_FLAG;
            case 'x': return VERBOSE;
            default: return 0;
        }
    }

    // "(?aimsux)" groups at the very start set the flags of the whole pattern.
    void parse_global_flags() {
        for (;;) {
            // Blanks skipped in verbose mode count only if another flag group follows. Otherwise
            // the position goes back here, and step() skips them again.
            size_t save = i_;
            if (verbose_) skip_verbose();
            if (!(at('(') && i_ + 2 < p_.size() && p_[i_ + 1] == '?' && flag_of(p_[i_ + 2]))) {
                i_ = save;
                return;
            }
            // Reads the letters up to the ")". The loop goes round again afterwards, so
            // "(?i)(?m)a" sets both flags before "a" is read.
            size_t j = i_ + 2;
            Flags f = 0;
            while (j < p_.size() && flag_of(p_[j])) f |= flag_of(p_[j++]);
            if (j >= p_.size() || p_[j] != ')') {
                i_ = save;
                return;  // scoped flags "(?i:...)", handled as a group
            }
            check_flags(f, i_);
            // Flags add up; a global group can turn one on but not off. The reader's own copies
            // must follow at once, since an "x" already affects the blanks before the next group.
            t_.flags |= f;
            verbose_ = t_.flags & VERBOSE;
            ascii_ = t_.flags & ASCII;
            icase_ = t_.flags & IGNORECASE;
            i_ = j + 1;
        }
    }

    // f holds the flags of the group at pos, t_.flags the global ones. Scoped flags of enclosing
    // groups do not count, so "(?a:(?u:\w))" is accepted while "(?au)" is not.
    void check_flags(Flags f, size_t pos) const {
        if (f & 4) fail("bad inline flags: cannot use 'L' flag with a str pattern", pos);
        Flags all = f | t_.flags;
        if ((all & ASCII) && (all & UNICODE_FLAG) && (f & (ASCII | UNICODE_FLAG)))
            fail("bad inline flags: flags 'a' and 'u' are incompatible", pos);
    }

    // Stops at the first character that matters or at the end. A comment is skipped up to its
    // newline, which the next round then drops as a blank.
    void skip_verbose() {
        while (i_ < p_.size()) {
            if (is_verbose_space(p_[i_])) {
                ++i_;
            } else if (p_[i_] == '#') {
                while (i_ < p_.size() && p_[i_] != '\n') ++i_;
            } else {
                break;
            }
        }
    }

    ustr case_free(const ustr& x) const { return icase_ ? U"(?-i:" + x + U")" : x; }

    // Negation is done with "[^" over the positive ranges: in ASCII mode \D becomes [^0-9], and
    // with case ignored (?-i:[^0-9]). Inside a set this form is not possible, so set() takes the
    // negated ranges from the table.
    void put_category(Cat c, bool negated) {
        ustr x = negated ? U"[^" : U"[";
        put_ranges(x, cat_ranges(c, ascii_, false));
        x += U']';
        out() += case_free(x);
    }

    // Both forms are a PCRE2 conditional: the lookbehind asks whether a word character stands
    // before, and one of the two branches then looks ahead. At the start of "ab" nothing stands
    // before, so \b takes its second branch and wants a word character next, which "a" is.
    // Building on the ranges of \w keeps the two in agreement.
    void put_boundary(bool inside) {
        ustr w = U"[";
        put_ranges(w, cat_ranges(Cat::Word, ascii_, false));
        w += U']';
        if (inside)  // \b: a word character on exactly one side
            out() += case_free(U"(?(?<=" + w + U")(?!" + w + U")|(?=" + w + U"))");
        else  // \B: on both sides or neither, but never in an empty text
            out() += case_free(U"(?(?<=" + w + U")(?=" + w + U")|(?!" + w + U")(?!\\A\\z))");
    }

    // \x.. \u.... \U........ \N{...}: the code point, or -1 when c is none of them.
    long long code_escape(char32_t c, size_t start) {
        // Takes exactly n digits and fails on fewer, so "\x4" is an error. \x4F gives 4 * 16 + 15
        // = 79; setting bit 0x20 turns "F" into "f" before the subtraction.
        auto hex = [&](size_t n) {
            uint32_t v = 0;
            size_t k = 0;
            for (; k < n && i_ < p_.size() && is_hex(p_[i_]); ++k, ++i_) {
                char32_t h = p_[i_];
                v = v * 16 + (is_ascii_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
            }
            if (k != n) fail("incomplete escape \\" + to_utf8(ustr(1, c)) + "", start);
            return v;
        };
        switch (c) {
            case 'x': return hex(2);
            case 'u': return hex(4);
            case 'U': {
                // Eight digits can name a value beyond the last code point, which the shorter
                // forms cannot.
                uint32_t v = hex(8);
                if (v > 0x10FFFF) fail("bad escape \\U", start);
                return v;
            }
            case 'N': {
                if (!take('{')) fail("missing {", i_);
                // The closing brace is sought from the first character of the name; finding it
                // right there means the name is empty.
                size_t e = p_.find(U'}', i_);
                if (e == uview::npos || e == i_) fail("missing character name", i_);
                std::string name = to_utf8(p_.substr(i_, e - i_));
                i_ = e + 1;
                UErrorCode err = U_ZERO_ERROR;
                UChar32 cp = u_charFromName(U_UNICODE_CHAR_NAME, name.c_str(), &err);
                if (U_FAILURE(err)) {
                    // The code must be reset before the second try with alias names, because ICU
                    // functions return at once when they are handed a failure.
                    err = U_ZERO_ERROR;
                    cp = u_charFromName(U_CHAR_NAME_ALIAS, name.c_str(), &err);
                }
                if (U_FAILURE(err)) fail("undefined character name '" + name + "'", start);
                return cp;
            }
            default: return -1;
        }
    }

    // Translates one element and consumes at least one character of it, which keeps the loop in
    // run() moving.
    void step() {
        if (verbose_) {
            // Trailing blanks or a comment may have been the last of the pattern, so the end is
            // checked again before reading.
            skip_verbose();
            if (i_ >= p_.size()) return;
        }
        size_t start = i_;
        char32_t c = p_[i_++];
        switch (c) {
            case '\\': escape(start); break;
            case '[': set(start); break;
            case '(': group(start); break;
            case ')': close(start); break;
            case '{': brace(); break;
            // These operators are written the same way in PCRE2 and pass through unescaped. A lone
            // "]" or "}" is not among them and falls to put_char as a literal.
            case '.': case '^': case '$': case '|': case '*': case '+': case '?':
                out() += c;
                break;
            default: put_char(out(), c);
        }
    }

    void escape(size_t start) {
        // start is the index of the backslash, and i_ already stands behind it.
        if (i_ >= p_.size()) fail("bad escape (end of pattern)", start);
        char32_t c = p_[i_++];
        switch (c) {
            case 'A': out() += U"\\A"; return;
            // Python's \Z is the very end of the text. PCRE2 calls that \z; its own \Z would also
            // match before a final newline.
            case 'Z': out() += U"\\z"; return;
            case 'b': put_boundary(true); return;
            case 'B': put_boundary(false); return;
            case 'd': put_category(Cat::Digit, false); return;
            case 'D': put_category(Cat::Digit, true); return;
            case 's': put_category(Cat::Space, false); return;
            case 'S': put_category(Cat::Space, true); return;
            case 'w': put_category(Cat::Word, false); return;
            case 'W': put_category(Cat::Word, true); return;
            default: break;
        }
        // The order of these tests matters: the escapes with a fixed meaning go first, then the
        // digits, and an ASCII letter that is left over is an error.
        if (int e = simple_escape(c); e >= 0) return put_char(out(), static_cast<char32_t>(e));
        if (long long v = code_escape(c, start); v >= 0) return put_char(out(), static_cast<char32_t>(v));
        // After \0 at most two more octal digits belong to the escape: \012 is a newline, \08 is
        // code point 0 followed by a literal "8".
        if (c == '0') {
            uint32_t v = 0;
            for (int k = 0; k < 2 && i_ < p_.size() && is_octal(p_[i_]); ++k) v = v * 8 + (p_[i_++] - '0');
            return put_char(out(), v);
        }
        if (is_ascii_digit(c)) {
            ustr digits(1, c);
            // Three octal digits are a character, anything shorter is a group number. \101 gives
            // 64 + 0 + 1 = 65, "A"; \18 is group 18; \400 would be 256, above the limit of 255,
            // and fails.
            if (i_ < p_.size() && is_ascii_digit(p_[i_])) {
                digits += p_[i_++];
                if (is_octal(digits[0]) && is_octal(digits[1]) && i_ < p_.size() && is_octal(p_[i_])) {
                    digits += p_[i_++];
                    uint32_t v = (digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0');
                    if (v > 0377) fail("octal escape value outside of range 0-0o377", start);
                    return put_char(out(), v);
                }
            }
            int g = std::stoi(to_utf8(digits));
            backref(g, start);
            return;
        }
        if (is_ascii_letter(c)) fail("bad escape \\" + std::string(1, static_cast<char>(c)), start);
        // What remains is punctuation or lies above ASCII, and stands for itself.
        put_char(out(), c);
    }

    // The group must have been opened before this point and closed again, so neither a forward
    // reference nor one from inside the group passes.
    void backref(int g, size_t start) {
        if (g > groups_) fail("invalid group reference " + std::to_string(g), start + 1);
        if (std::find(open_groups_.begin(), open_groups_.end(), g) != open_groups_.end())
            fail("cannot refer to an open group", start);
        // The braces end the number. \119 is read as group 11 and a literal "9", and comes out as
        // \g{11}9.
        out() += U"\\g{" + U(std::to_string(g)) + U"}";
        // One such reference switches JIT off for the whole pattern.
        if (icase_) t_.jit = false;
    }

    // A set item: a code point, or a category (only where allowed).
    Item set_item(size_t start) {
        // The caller has made sure that a character is left. start is the "[" and is used for an
        // unterminated set; errors in an escape point at its backslash instead.
        char32_t c = p_[i_++];
        if (c != '\\') return Item{Item::Char, c};
        if (i_ >= p_.size()) fail("unterminated character set", start);
        size_t esc = i_ - 1;
        c = p_[i_++];
        switch (c) {
            case 'd': return Item{Item::Category, 0, Cat::Digit, false};
            case 'D': return Item{Item::Category, 0, Cat::Digit, true};
            case 's': return Item{Item::Category, 0, Cat::Space, false};
            case 'S': return Item{Item::Category, 0, Cat::Space, true};
            case 'w': return Item{Item::Category, 0, Cat::Word, false};
            case 'W': return Item{Item::Category, 0, Cat::Word, true};
            case 'b': return Item{Item::Char, 8};
            default: break;
        }
        if (int e = simple_escape(c); e >= 0) return Item{Item::Char, static_cast<char32_t>(e)};
        if (long long v = code_escape(c, esc); v >= 0) return Item{Item::Char, static_cast<char32_t>(v)};
        // Digits in a set are octal and not group references: [\1] holds code point 1 and [\101]
        // an "A". \8 and \9 fall through to the error below.
        if (is_octal(c)) {
            uint32_t v = c - '0';
            for (int k = 0; k < 2 && i_ < p_.size() && is_octal(p_[i_]); ++k) v = v * 8 + (p_[i_++] - '0');
            if (v > 0377) fail("octal escape value outside of range 0-0o377", esc);
            return Item{Item::Char, v};
        }
        if (is_ascii_alnum(c)) fail("bad escape \\" + std::string(1, static_cast<char>(c)), esc);
        return Item{Item::Char, c};
    }

    void set(size_t start) {
        // Characters and ranges are collected apart from categories, because ignoring case applies
        // to the former while the latter must be matched with case folding off.
        ustr body, cats;
        bool negate = take('^');
        bool first = true;
        for (;;) {
            if (i_ >= p_.size()) fail("unterminated character set", start);
            // A "]" in first place, also after "^", is a literal: "[]a]" holds "]" and "a".
            if (p_[i_] == ']' && !first) {
                ++i_;
                break;
            }
            first = false;
            Item a = set_item(start);
            // A hyphen right before the closing "]" makes no range, so "[a-]" holds "a" and, read
            // in the next round, "-".
            if (at('-') && i_ + 1 < p_.size() && p_[i_ + 1] != ']') {
                ++i_;
                Item b = set_item(start);
                // A category cannot be an end point, and the range must not run backwards; equal
                // ends are fine.
                if (a.kind != Item::Char || b.kind != Item::Char || b.c < a.c)
                    fail("bad character range", start);
                put_char(body, a.c);
                body += U'-';
                put_char(body, b.c);
                continue;
            }
            if (at('-') && i_ + 1 >= p_.size()) fail("unterminated character set", start);
            if (a.kind == Item::Char)
                put_char(body, a.c);
            else
                put_ranges(cats, cat_ranges(a.cat, ascii_, a.negated));
        }
        ustr neg = negate ? U"[^" : U"[";
        // One bracket does unless case is ignored and categories are present. Then, in ASCII mode,
        // [\d] becomes (?-i:[0-9]), [a\d] becomes (?:[a]|(?-i:[0-9])) and [^a\d] becomes
        // (?:(?!(?-i:[0-9]))[^a]). Each form still consumes one code point, and the outer group
        // lets a repetition after it apply to the whole.
        if (!icase_ || cats.empty())
            out() += neg + body + cats + U']';
        else if (body.empty())
            out() += case_free(neg + cats + U']');
        else if (!negate)
            out() += U"(?:[" + body + U"]|" + case_free(U"[" + cats + U"]") + U")";
        else
            out() += U"(?:(?!" + case_free(U"[" + cats + U"]") + U")[^" + body + U"])";
    }

    // Reads a name that begins at the current position and leaves the position behind the end
    // character. An empty name is an error.
    ustr name_until(char32_t end) {
        size_t e = p_.find(end, i_);
        if (e == uview::npos) fail("missing " + std::string(1, static_cast<char>(end)) + ", unterminated name", i_);
        ustr name(p_.substr(i_, e - i_));
        if (name.empty()) fail("missing group name", i_);
        i_ = e + 1;
        return name;
    }

    // Finds names entered so far, so the group has to be opened earlier in the pattern than the
    // reference. pos is where the name starts.
    int named_group(const ustr& name, size_t pos) const {
        if (!is_identifier(name)) fail("bad character in group name '" + to_utf8(name) + "'", pos);
        auto it = t_.groupindex.find(name);
        if (it == t_.groupindex.end()) fail("unknown group name '" + to_utf8(name) + "'", pos);
        return it->second;
    }

    // Saves the flags as they are now, so scoped_flags() must call this before it changes them.
    // Group 0 marks a group that captures nothing and is not listed as open.
    void open(size_t start, int group, const ustr& text) {
        stack_.push_back({start, group, verbose_, ascii_, icase_});
        if (group) open_groups_.push_back(group);
        out() += text;
    }

    void group(size_t start) {
        // The "(" is already consumed; without a "?" it is a plain capturing group.
        if (!take('?')) {
            open(start, ++groups_, U"(");
            return;
        }
        if (i_ >= p_.size()) fail("unexpected end of pattern", i_);
        char32_t c = p_[i_++];
        if (c == 'P') {
            if (take('<')) {
                size_t npos_ = i_;
                ustr name = name_until('>');
                if (!is_identifier(name)) fail("bad character in group name '" + to_utf8(name) + "'", npos_);
                if (t_.groupindex.count(name)) fail("redefinition of group name '" + to_utf8(name) + "'", npos_);
                // Entered before the body is read, so a reference from inside the group finds the
                // name and is then refused as pointing to an open group.
                t_.groupindex[name] = groups_ + 1;
                open(start, ++groups_, U"(");
            } else if (take('=')) {
                size_t npos_ = i_;
                ustr name = name_until(')');
                int g = named_group(name, npos_);
                if (std::find(open_groups_.begin(), open_groups_.end(), g) != open_groups_.end())
                    fail("cannot refer to an open group", npos_);
                out() += U"(?:\\g{" + U(std::to_string(g)) + U"})";
                if (icase_) t_.jit = false;
            } else {
                fail("unknown extension ?P", start);
            }
            return;
        }
        switch (c) {
            case ':': open(start, 0, U"(?:"); return;
            case '>': open(start, 0, U"(?>"); return;
            case '=': open(start, 0, U"(?="); return;
            case '!': open(start, 0, U"(?!"); return;
            // A comment ends at the first ")" and writes nothing.
            case '#': {
                size_t e = p_.find(U')', i_);
                if (e == uview::npos) fail("missing ), unterminated comment", start);
                i_ = e + 1;
                return;
            }
            case '<':
                if (take('=')) return open(start, 0, U"(?<=");
                if (take('!')) return open(start, 0, U"(?<!");
                fail("unknown extension ?<", start);
            // The condition is a name or a number. A name must belong to a group already read,
            // while a number is passed on without that check; 0 is refused, since it is no group.
            case '(': {
                size_t npos_ = i_;
                ustr cond = name_until(')');
                int g;
                if (is_identifier(cond)) {
                    g = named_group(cond, npos_);
                } else {
                    if (!std::all_of(cond.begin(), cond.end(), is_ascii_digit))
                        fail("bad character in group name '" + to_utf8(cond) + "'", npos_);
                    g = std::stoi(to_utf8(cond));
                    if (g == 0) fail("bad group number", npos_);
                }
                open(start, 0, U"(?(" + U(std::to_string(g)) + U")");
                return;
            }
            default: break;
        }
        if (flag_of(c) || c == '-') {
            // Gives the character back, so that scoped_flags() reads the flags from the first one.
            --i_;
            scoped_flags(start);
            return;
        }
        fail("unknown extension ?" + to_utf8(ustr(1, c)), start);
    }

    // "(?flags-flags:...)": i, m and s go to PCRE2; x and a are this reader's.
    void scoped_flags(size_t start) {
        // The position is at the first flag letter or at the "-".
        Flags on = 0, off = 0;
        while (i_ < p_.size() && flag_of(p_[i_])) on |= flag_of(p_[i_++]);
        if (take('-')) {
            while (i_ < p_.size() && flag_of(p_[i_])) off |= flag_of(p_[i_++]);
            if (!off) fail("missing flag", i_);
            if (off & (ASCII | UNICODE_FLAG | 4)) fail("bad inline flags: cannot turn off flags 'a', 'u' and 'L'", i_);
        }
        // At the start of the pattern parse_global_flags() has already consumed such groups, so
        // one that arrives here stands too late.
        if (at(')')) fail("global flags not at the start of the expression", start);
        if (!take(':')) fail("missing :", i_);
        if (on & off) fail("bad inline flags: flag turned on and off", start);
        check_flags(on, start);
        // The prefix names the flags PCRE2 handles, in fixed order: "(?x-i:" becomes "(?-i:", and
        // "(?x:" becomes a plain "(?:".
        ustr pc = U"(?";
        for (auto [f, l] : {std::pair{IGNORECASE, U'i'}, {MULTILINE, U'm'}, {DOTALL, U's'}})
            if (on & f) pc += l;
        ustr neg;
        for (auto [f, l] : {std::pair{IGNORECASE, U'i'}, {MULTILINE, U'm'}, {DOTALL, U's'}})
            if (off & f) neg += l;
        if (!neg.empty()) pc += U'-' + neg;
        pc += U':';
        // Opening comes first so that the old flags are saved; the changes below then last until
        // the matching ")".
        open(start, 0, pc);
        if (on & VERBOSE) verbose_ = true;
        if (off & VERBOSE) verbose_ = false;
        if (on & IGNORECASE) icase_ = true;
        if (off & IGNORECASE) icase_ = false;
        if (on & ASCII) ascii_ = true;
        // Has an effect only inside an "(?a:...)" group, since check_flags() refuses "u" when
        // ASCII is a global flag.
        if (on & UNICODE_FLAG) ascii_ = false;
    }

    // Ends the innermost group, whatever its kind, and brings back the flags from before it. A
    // capturing group may be referred to from here on.
    void close(size_t start) {
        if (stack_.empty()) fail("unbalanced parenthesis", start);
        Open o = stack_.back();
        stack_.pop_back();
        if (o.group) open_groups_.erase(std::find(open_groups_.begin(), open_groups_.end(), o.group));
        verbose_ = o.verbose;
        ascii_ = o.ascii;
        icase_ = o.icase;
        out() += U')';
    }

    // "{m,n}" and its short forms are a repetition; anything else is a literal "{".
    void brace() {
        // The position is just behind the "{". If no repetition follows, reading goes on from
        // here, so the characters after the brace are translated as usual.
        size_t save = i_;
        ustr lo, hi;
        while (i_ < p_.size() && is_ascii_digit(p_[i_])) lo += p_[i_++];
        bool comma = take(',');
        if (comma)
            while (i_ < p_.size() && is_ascii_digit(p_[i_])) hi += p_[i_++];
        // "{}" and "{x" are literal, but "{,}" is a repetition.
        if (!take('}') || (!comma && lo.empty())) {
            i_ = save;
            out() += U"\\{";
            return;
        }
        // The bounds are compared when both are given: "{3,2}" fails, "{3,}" has no upper limit.
        if (!lo.empty() && !hi.empty() && std::stoull(to_utf8(hi)) < std::stoull(to_utf8(lo)))
            fail("min repeat greater than max repeat", save);
        out() += U'{';
        // A missing lower bound is written out as 0, so "{,5}" becomes "{0,5}".
        out() += lo.empty() ? U"0" : lo;
        if (comma) out() += U',' + hi;
        out() += U'}';
    }
};

// Python's template, parsed: literal pieces and group numbers.
struct Piece {
    ustr text;
    int group = -1;
};

// "a\1b" becomes the pieces "a", group 1 and "b". Group numbers are checked here against groups,
// so later expansion can use them unchecked.
std::vector<Piece> parse_template(uview t, int groups, const std::map<ustr, int>& names) {
    std::vector<Piece> out;
    ustr lit;
    // Stores the literal collected so far, if there is one. The clear() is needed because a
    // moved-from string has no certain content.
    auto flush = [&] {
        if (!lit.empty()) out.push_back({std::move(lit), -1});
        lit.clear();
    };
    auto add_group = [&](int g, size_t pos) {
        if (g > groups) fail("invalid group reference " + std::to_string(g), pos);
        // The text before the reference must be stored first to keep the pieces in order.
        flush();
        out.push_back({{}, g});
    };
    for (size_t i = 0; i < t.size();) {
        char32_t c = t[i++];
        if (c != '\\') {
            lit += c;
            continue;
        }
        size_t start = i - 1;
        if (i >= t.size()) fail("bad escape (end of pattern)", start);
        c = t[i++];
        if (c == 'g') {
            // i stands at the "<", so the name begins at i + 1. \g<0> is accepted and means the
            // whole match.
            if (i >= t.size() || t[i] != '<') fail("missing <", i);
            size_t e = t.find(U'>', i + 1);
            if (e == uview::npos) fail("missing >, unterminated name", i + 1);
            ustr name(t.substr(i + 1, e - i - 1));
            if (name.empty()) fail("missing group name", i + 1);
            int g;
            if (is_identifier(name)) {
                auto it = names.find(name);
                if (it == names.end()) fail("unknown group name '" + to_utf8(name) + "'", i + 1);
                g = it->second;
            } else {
                // At most nine digits keep the number within an int for stoi.
                if (!std::all_of(name.begin(), name.end(), is_ascii_digit) || name.size() > 9)
                    fail("bad character in group name '" + to_utf8(name) + "'", i + 1);
                g = std::stoi(to_utf8(name));
            }
            i = e + 1;
            add_group(g, start);
        } else if (c == '0') {
            uint32_t v = 0;
            for (int k = 0; k < 2 && i < t.size() && is_octal(t[i]); ++k) v = v * 8 + (t[i++] - '0');
            lit += static_cast<char32_t>(v & 0xFF);
        } else if (is_ascii_digit(c)) {
            // Follows the pattern's rule: three octal digits are a character, one or two digits a
            // group. \10 is therefore group 10, and group 1 followed by a "0" has to be written
            // \g<1>0.
            int g = c - '0';
            if (i < t.size() && is_ascii_digit(t[i])) {
                char32_t d = t[i++];
                if (is_octal(c) && is_octal(d) && i < t.size() && is_octal(t[i])) {
                    uint32_t v = (c - '0') * 64 + (d - '0') * 8 + (t[i++] - '0');
                    if (v > 0377) fail("octal escape value outside of range 0-0o377", start);
                    lit += static_cast<char32_t>(v);
                    continue;
                }
                g = g * 10 + (d - '0');
            }
            add_group(g, start);
        } else if (int e = simple_escape(c); e >= 0 || c == 'b') {
            // A template has no word boundaries, so \b is a backspace here.
            lit += c == 'b' ? char32_t(8) : static_cast<char32_t>(e);
        } else if (is_ascii_letter(c)) {
            fail("bad escape \\" + std::string(1, static_cast<char>(c)), start);
        } else {
            // Before other characters the backslash stays in the output: "\." yields both
            // characters.
            lit += U'\\';
            lit += c;
        }
    }
    flush();
    return out;
}

struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct DataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using DataPtr = std::unique_ptr<pcre2_match_data, DataDeleter>;

// The message comes in 32-bit units and is narrowed to bytes, with "?" for what is not ASCII. An
// error from PCRE2 makes n negative and the result empty.
std::string pcre_message(int code) {
    PCRE2_UCHAR buf[256];
    int n = pcre2_get_error_message(code, buf, 256);
    std::string s;
    for (int k = 0; k < n; ++k) s += buf[k] < 128 ? static_cast<char>(buf[k]) : '?';
    return s;
}

// Per thread: the match context with a JIT stack large enough for long
// texts, and no match limit (Python has none). Kept under a thread key, not
// in a thread_local object: mingw frees such an object's storage before its
// destructor runs at thread exit.
struct MatchCtx {
    pcre2_match_context* ctx = pcre2_match_context_create(nullptr);
    // The stack starts at 32 KiB and may grow to 256 MiB. If it cannot be made, the context is
    // used without it.
    pcre2_jit_stack* stack = pcre2_jit_stack_create(32 * 1024, 256 * 1024 * 1024, nullptr);
    MatchCtx() {
        pcre2_set_match_limit(ctx, 0xFFFFFFFFu);
        if (stack) pcre2_jit_stack_assign(ctx, nullptr, stack);
    }
    // Assigning the stack does not give it to the context, so each is freed on its own.
    ~MatchCtx() {
        if (stack) pcre2_jit_stack_free(stack);
        pcre2_match_context_free(ctx);
    }
};

// The context is made on a thread's first match and deleted at its exit by the key's destructor.
// It must not be handed to another thread, because the JIT stack serves one match at a time.
pcre2_match_context* match_context() {
    // The static initialiser runs once for all threads. If it throws, the next call tries again.
    static const pthread_key_t key = [] {
        pthread_key_t k;
        if (pthread_key_create(&k, [](void* p) { delete static_cast<MatchCtx*>(p); }) != 0) throw std::bad_alloc();
        return k;
    }();
    auto* c = static_cast<MatchCtx*>(pthread_getspecific(key));
    if (!c) {
        c = new MatchCtx;
        pthread_setspecific(key, c);
    }
    return c->ctx;
}

// The values are indexes into the arrays of Impl, so they must stay 0 to 2.
enum Kind { SEARCH = 0, ANCHORED = 1, FULL = 2 };

}  // namespace

// Shared by a Pattern and its matches. After construction nothing changes but the lazily built
// members, which is why those are mutable and guarded by once flags. It must be owned by a
// shared_ptr, since make() calls shared_from_this().
struct Impl : std::enable_shared_from_this<Impl> {
    ustr pattern;
    Translation t;
    mutable std::unique_ptr<pcre2_code, CodeDeleter> code[3];
    mutable std::once_flag once[3], jit_once[3];
    mutable std::string failure[3];

    // The compiled code; the anchored forms are compiled on first use so
    // that they run under JIT too (match-time anchoring would not). The
    // failure is thrown after call_once, never through it: mingw's call_once
    // (on pthread_once) hangs for good when its function throws.
    const pcre2_code* get(Kind k) const {
        std::call_once(once[k], [&] {
            // UCP brings Unicode case rules for letters above ASCII without UTF mode.
            // ALT_CIRCUMFLEX lets a multiline "^" match after a newline that ends the text, as in
            // Python.
            uint32_t opts = t.options | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX;
            if (k == ANCHORED) opts |= PCRE2_ANCHORED;
            // Anchoring the end makes PCRE2 try further alternatives until one reaches it: a|ab
            // then matches the whole of "ab", not just "a".
            if (k == FULL) opts |= PCRE2_ANCHORED | PCRE2_ENDANCHORED;
            pcre2_compile_context* cc = pcre2_compile_context_create(nullptr);
            // Only \n ends a line; \r is an ordinary character for ".", "^" and "$".
            pcre2_set_newline(cc, PCRE2_NEWLINE_LF);
            int err = 0;
            PCRE2_SIZE off = 0;
            pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(t.pcre.data()), t.pcre.size(),
                                          opts, &err, &off, cc);
            pcre2_compile_context_free(cc);
            if (!c) {
                failure[k] = pcre_message(err) + " in pattern '" + to_utf8(pattern) + "'";
                return;
            }
            code[k].reset(c);
        });
        // The once flag is spent even after a failure, so the kept message is thrown again on each
        // later call.
        if (!code[k]) throw Error(failure[k]);
        return code[k].get();
    }

    // JIT on first use, so that module patterns cost little at start-up.
    const pcre2_code* jitted(Kind k) const {
        // get() comes first: it throws if compiling failed, so the JIT step has code to work on.
        const pcre2_code* c = get(k);
        std::call_once(jit_once[k], [&] {
            // The result is not looked at, because pcre2_match falls back to the interpreter when
            // there is no JIT code.
            if (t.jit) pcre2_jit_compile(code[k].get(), PCRE2_JIT_COMPLETE);  // else the interpreter runs
        });
        return c;
    }

    DataPtr data(Kind k) const {
        // Sized for the groups of this pattern. A scan reuses one block, and each match overwrites
        // the one before.
        DataPtr d(pcre2_match_data_create_from_pattern(get(k), nullptr));
        if (!d) throw std::bad_alloc();
        return d;
    }

    // Runs one match of s[0:endpos] from pos; false when there is none.
    bool exec(Kind k, uview s, size_t pos, uint32_t opts, pcre2_match_data* d) const {
        if (pos > s.size()) return false;
        // The subject starts at 0 and pos is passed as an offset, so lookbehinds and \b still see
        // the text before pos.
        int rc = pcre2_match(jitted(k), reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), pos, opts, d,
                             match_context());
        if (rc == PCRE2_ERROR_NOMATCH) return false;
        if (rc < 0) throw Error("matching failed: " + pcre_message(rc) + " for pattern '" + to_utf8(pattern) + "'");
        return true;
    }

    // Copies what the Match needs, so it does not depend on s or d afterwards. Offsets in spans_
    // refer to the whole text; text_ holds just the stretch from base_ on.
    Match make(uview s, pcre2_match_data* d) const {
        Match m;
        m.impl_ = shared_from_this();
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d);
        m.spans_.resize(static_cast<size_t>(t.groups) + 1);
        // The stretch is widened over the groups, since one inside a lookahead can lie beyond the
        // match: a(?=(b)) on "ab" matches 0-1 with group 1 at 1-2, so 0-2 is stored.
        size_t lo = ov[0], hi = ov[1];
        for (int g = 0; g <= t.groups; ++g) {
            PCRE2_SIZE a = ov[2 * g], b = ov[2 * g + 1];
            if (a == PCRE2_UNSET) {
                m.spans_[g] = {-1, -1};
                continue;
            }
            m.spans_[g] = {static_cast<std::ptrdiff_t>(a), static_cast<std::ptrdiff_t>(b)};
            lo = std::min<size_t>(lo, a);
            hi = std::max<size_t>(hi, b);
        }
        m.base_ = static_cast<std::ptrdiff_t>(lo);
        m.text_.assign(s.substr(lo, hi - lo));
        return m;
    }

    // Python's scan for finditer, sub and split: after an empty match the
    // next one may not be empty at the same place.
    template <class F>
    void scan(uview s, size_t pos, size_t count, F&& each) const {
        DataPtr d = data(SEARCH);
        // For x* on "ax" the scan finds 0-0, then 1-2, then 2-2. After the empty match at 0 the
        // option bars another empty one there, yet still allows a longer match at 0 or an empty
        // one further on.
        bool must_advance = false;
        for (size_t n = 0; count == 0 || n < count; ++n) {
            if (!exec(SEARCH, s, pos, must_advance ? PCRE2_NOTEMPTY_ATSTART : 0, d.get())) break;
            const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d.get());
            size_t b = ov[0], e = ov[1];
            // The callback must take what it needs from d now, as the next round overwrites it. A
            // count of 0 means no limit.
            each(d.get(), b, e);
            must_advance = b == e;
            pos = e;
        }
    }

    // Python's slicing of pos and endpos: both are clipped to the text, and
    // nothing matches when pos is past endpos.
    static bool clip(uview& s, size_t& pos, size_t endpos) {
        // On "abc", pos 9 becomes 3 and an empty match at the end is still possible; pos 2 with
        // endpos 1 gives false.
        pos = std::min(pos, s.size());
        endpos = std::min(endpos, s.size());
        if (pos > endpos) return false;
        // Cutting the end makes "$" and lookaheads treat endpos as the end of the text. The front
        // stays, so offsets remain those of the full text.
        s = s.substr(0, endpos);
        return true;
    }

    std::optional<Match> once_(Kind k, uview s, size_t pos, size_t endpos) const {
        if (!clip(s, pos, endpos)) return std::nullopt;
        DataPtr d = data(k);
        if (!exec(k, s, pos, 0, d.get())) return std::nullopt;
        return make(s, d.get());
    }

    // A group that took no part in the match adds nothing.
    ustr expand(const std::vector<Piece>& tmpl, const Match& m) const {
        ustr r;
        for (const Piece& p : tmpl) {
            if (p.group < 0)
                r += p.text;
            else if (m.matched(p.group))
                r += m.str(p.group);
        }
        return r;
    }

    template <class Repl>
    std::pair<ustr, size_t> subn(Repl&& repl, uview s, size_t count) const {
        ustr out;
        // last is the end of the previous match; the text from there to the next match is copied
        // unchanged, and the tail follows after the scan.
        size_t last = 0, n = 0;
        scan(s, 0, count, [&](pcre2_match_data* d, size_t b, size_t e) {
            out.append(s.substr(last, b - last));
            out += repl(make(s, d));
            last = e;
            ++n;
        });
        out.append(s.substr(last));
        return {std::move(out), n};
    }
};

// ---- Match ----

namespace {
// Group 0, the whole match, is valid too.
void check_group(int i, int groups) {
    if (i < 0 || i > groups) throw std::out_of_range("no such group " + std::to_string(i));
}
}  // namespace

// False means the group exists but took no part, marked by -1 in its span; an unknown number
// throws.
bool Match::matched(int i) const {
    check_group(i, groups());
    return spans_[i].first >= 0;
}

std::optional<ustr> Match::group(int i) const {
    if (!matched(i)) return std::nullopt;
    return str(i);
}

std::optional<ustr> Match::group(uview name) const { return group(index(name)); }

// Gives an empty string both for a group that took no part and for one that matched nothing;
// group() tells the two apart.
ustr Match::str(int i) const {
    if (!matched(i)) return {};
    // Spans count from the start of the searched text, text_ from base_: with base_ 5, span 7-9 is
    // two characters from index 2.
    auto [a, b] = spans_[i];
    return text_.substr(static_cast<size_t>(a - base_), static_cast<size_t>(b - a));
}

ustr Match::str(uview name) const { return str(index(name)); }

// The result is -1 for a group that took no part, and the same holds for end() and span().
std::ptrdiff_t Match::start(int i) const {
    check_group(i, groups());
    return spans_[i].first;
}

std::ptrdiff_t Match::end(int i) const {
    check_group(i, groups());
    return spans_[i].second;
}

std::pair<std::ptrdiff_t, std::ptrdiff_t> Match::span(int i) const {
    check_group(i, groups());
    return spans_[i];
}

std::ptrdiff_t Match::start(uview name) const { return start(index(name)); }
std::ptrdiff_t Match::end(uview name) const { return end(index(name)); }

// The names are looked up in the pattern's Impl, which the match keeps alive.
int Match::index(uview name) const {
    auto it = impl_->t.groupindex.find(ustr(name));
    if (it == impl_->t.groupindex.end()) throw std::out_of_range("no such group " + to_utf8(name));
    return it->second;
}

// The template is parsed anew on each call, whereas Pattern::subn parses it once for all its
// matches.
ustr Match::expand(uview tmpl) const {
    return impl_->expand(parse_template(tmpl, impl_->t.groups, impl_->t.groupindex), *this);
}

// ---- Pattern ----

Pattern::Pattern(uview pattern, Flags flags) {
    auto impl = std::make_shared<Impl>();
    impl->pattern = ustr(pattern);
    impl->t = Translator(pattern, flags).run();
    // Compiles now, so that a bad pattern fails in the constructor, and fills the code slot that
    // the next lines read.
    impl->get(SEARCH);
    uint32_t n = 0;
    pcre2_pattern_info(impl->code[SEARCH].get(), PCRE2_INFO_CAPTURECOUNT, &n);
    // make() reads as many offset pairs as the Translator counted groups, and groupindex uses its
    // numbers, so both counts have to agree.
    if (static_cast<int>(n) != impl->t.groups) throw std::logic_error("regex group count differs after translation");
    impl_ = std::move(impl);
}

Pattern::Pattern(std::string_view utf8_pattern, Flags flags) : Pattern(uview(from_utf8(utf8_pattern)), flags) {}

std::optional<Match> Pattern::search(uview s, size_t pos, size_t endpos) const {
    return impl_->once_(SEARCH, s, pos, endpos);
}

// Anchored at pos, not at the start of the text.
std::optional<Match> Pattern::match(uview s, size_t pos, size_t endpos) const {
    return impl_->once_(ANCHORED, s, pos, endpos);
}

// The match must run from pos to endpos, since the text has been cut there.
std::optional<Match> Pattern::fullmatch(uview s, size_t pos, size_t endpos) const {
    return impl_->once_(FULL, s, pos, endpos);
}

std::vector<Match> Pattern::finditer(uview s, size_t pos, size_t endpos) const {
    std::vector<Match> out;
    if (!Impl::clip(s, pos, endpos)) return out;
    // The matches are gathered at once, not one by one on demand; 0 means no limit.
    impl_->scan(s, pos, 0, [&](pcre2_match_data* d, size_t, size_t) { out.push_back(impl_->make(s, d)); });
    return out;
}

std::vector<ustr> Pattern::findall(uview s, size_t pos, size_t endpos) const {
    // With no group g is 0 and picks the whole match, with one group it is 1 and picks that group.
    int g = groups();
    if (g > 1) throw std::logic_error("findall of a pattern with several groups: use finditer");
    std::vector<ustr> out;
    if (!Impl::clip(s, pos, endpos)) return out;
    impl_->scan(s, pos, 0, [&](pcre2_match_data* d, size_t, size_t) {
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d);
        // A group that took no part yields an empty string, so there is one entry per match.
        if (ov[2 * g] == PCRE2_UNSET)
            out.emplace_back();
        else
            out.emplace_back(s.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]));
    });
    return out;
}

std::pair<ustr, size_t> Pattern::subn(uview tmpl, uview s, size_t count) const {
    // Parsing before the scan means that a bad template throws even when nothing matches.
    auto pieces = parse_template(tmpl, impl_->t.groups, impl_->t.groupindex);
    return impl_->subn([&](const Match& m) { return impl_->expand(pieces, m); }, s, count);
}

std::pair<ustr, size_t> Pattern::subn(const std::function<ustr(const Match&)>& fn, uview s,
                                      size_t count) const {
    return impl_->subn(fn, s, count);
}

ustr Pattern::sub(uview tmpl, uview s, size_t count) const { return subn(tmpl, s, count).first; }

ustr Pattern::sub(std::string_view utf8_tmpl, uview s, size_t count) const {
    return subn(uview(from_utf8(utf8_tmpl)), s, count).first;
}

ustr Pattern::sub(const std::function<ustr(const Match&)>& fn, uview s, size_t count) const {
    return impl_->subn(fn, s, count).first;
}

// Splitting "a,b" at (,) gives "a", "," and "b": each match adds the text before it and then its
// groups, with an empty string for one that took no part. A maxsplit of 0 means no limit. Empty
// matches split too: x* on "ab" gives "", "a", "b" and "".
std::vector<ustr> Pattern::split(uview s, size_t maxsplit) const {
    std::vector<ustr> out;
    size_t last = 0;
    int g = groups();
    impl_->scan(s, 0, maxsplit, [&](pcre2_match_data* d, size_t b, size_t e) {
        out.emplace_back(s.substr(last, b - last));
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(d);
        for (int k = 1; k <= g; ++k) {
            if (ov[2 * k] == PCRE2_UNSET)
                out.emplace_back();
            else
                out.emplace_back(s.substr(ov[2 * k], ov[2 * k + 1] - ov[2 * k]));
        }
        last = e;
    });
    // The rest is added even when empty, so a text without a match comes back as the single
    // element.
    out.emplace_back(s.substr(last));
    return out;
}

int Pattern::groups() const { return impl_->t.groups; }
const std::map<ustr, int>& Pattern::groupindex() const { return impl_->t.groupindex; }
const ustr& Pattern::pattern() const { return impl_->pattern; }
// Includes the global inline flags of the pattern, but not scoped ones.
Flags Pattern::flags() const { return impl_->t.flags; }

ustr escape(uview text) {
    // Blanks and "#" are in the list so that the result also stands for itself in a verbose
    // pattern. None of these is a letter or digit, so the backslash gives no special meaning:
    // "a.b" becomes "a\.b".
    static constexpr std::u32string_view special = U"()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
    ustr out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (special.find(c) != uview::npos) out += U'\\';
        out += c;
    }
    return out;
}

}  // namespace slv::re
