/*
 * Reimplements Python's text and number semantics on code point strings and doubles. Text parsers
 * first reduce their input to plain ASCII and then apply Python's grammar by hand, keeping the
 * original text for error messages. Number output starts from the exact or shortest decimal digits
 * of the binary value, and rounding to decimals goes through such text and back, so no scaling
 * error creeps in. Failures are reported as exceptions named after Python's. The functions share
 * no mutable state; the one thing kept between calls is a "C" locale object.
 */
#include "base/py.h"
#include "base/cnum.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>

#include <unicode/ustring.h>

#include "base/uchar.h"

namespace slv::py {

namespace {

// The empty test comes first because a loop over no characters would otherwise report true.
template <class Pred>
bool all_of_nonempty(uview s, Pred p) {
    if (s.empty()) return false;
    for (char32_t c : s)
        if (!p(c)) return false;
    return true;
}

}  // namespace

bool isspace(uview s) { return all_of_nonempty(s, uchar::isspace); }
bool isalpha(uview s) { return all_of_nonempty(s, uchar::isalpha); }
bool isalnum(uview s) { return all_of_nonempty(s, uchar::isalnum); }
bool isdecimal(uview s) { return all_of_nonempty(s, uchar::isdecimal); }
bool isdigit(uview s) { return all_of_nonempty(s, uchar::isdigit); }
bool isnumeric(uview s) { return all_of_nonempty(s, uchar::isnumeric); }

// Uncased characters such as digits are passed over without setting the flag, so "A1" is upper
// case and "12" is not.
bool isupper(uview s) {
    bool cased = false;
    for (char32_t c : s) {
        if (uchar::islower(c) || uchar::istitle(c)) return false;
        if (uchar::isupper(c)) cased = true;
    }
    return cased;
}

bool islower(uview s) {
    bool cased = false;
    for (char32_t c : s) {
        if (uchar::isupper(c) || uchar::istitle(c)) return false;
        if (uchar::islower(c)) cased = true;
    }
    return cased;
}

bool isascii(uview s) {
    for (char32_t c : s)
        if (c >= 0x80) return false;
    return true;
}

// ---- Case mapping ----

namespace {

using MapFn = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// ICU works on UTF-16, where two lone surrogates in a row would pair up;
// so text is mapped in runs between surrogates, which map to themselves.
// A surrogate is neither cased nor case-ignorable, so cutting the context
// there does not change the final-sigma rule.
ustr map_case(uview s, MapFn fn, char32_t (*ascii)(char32_t)) {
    // Pure ASCII text skips ICU and the UTF-16 conversions; one character at or above 0x80 sends
    // the whole string down the slow path.
    bool plain = true;
    for (char32_t c : s)
        if (c >= 0x80) { plain = false; break; }
    ustr out;
    if (plain) {
        out.reserve(s.size());
        for (char32_t c : s) out.push_back(ascii(c));
        return out;
    }
    out.reserve(s.size() + 8);
    std::u16string src, dst;
    std::size_t i = 0;
    while (i < s.size()) {
        if (is_surrogate(s[i])) { out.push_back(s[i++]); continue; }
        std::size_t j = i;
        while (j < s.size() && !is_surrogate(s[j])) ++j;
        src = to_utf16(s.substr(i, j - i));
        // Case mapping can lengthen text, so the first buffer is a generous guess. If it is still
        // too small, ICU returns the length it needs and the call is repeated with exactly that
        // size.
        dst.resize(src.size() * 3 + 8);
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = fn(reinterpret_cast<UChar*>(dst.data()), int32_t(dst.size()),
                       reinterpret_cast<const UChar*>(src.data()), int32_t(src.size()), "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            dst.resize(std::size_t(n));
            // The error code must be cleared before the second call, since ICU functions return at
            // once when handed a failure code.
            err = U_ZERO_ERROR;
            n = fn(reinterpret_cast<UChar*>(dst.data()), int32_t(dst.size()),
                   reinterpret_cast<const UChar*>(src.data()), int32_t(src.size()), "", &err);
        }
        if (U_FAILURE(err)) throw Error(std::string("case mapping failed: ") + u_errorName(err));
        dst.resize(std::size_t(n));
        out += from_utf16(dst);
        i = j;
    }
    return out;
}

char32_t ascii_lower(char32_t c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }
char32_t ascii_upper(char32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

}  // namespace

ustr lower(uview s) { return map_case(s, u_strToLower, ascii_lower); }
ustr upper(uview s) { return map_case(s, u_strToUpper, ascii_upper); }

// ---- Splitting and stripping ----

std::vector<ustr> split(uview s, int maxsplit) {
    std::vector<ustr> out;
    std::size_t n = s.size(), i = 0;
    // A negative limit becomes a count too large to run out, so one loop serves both the limited
    // and the unlimited case.
    long long left = maxsplit < 0 ? std::numeric_limits<long long>::max() : maxsplit;
    while (left-- > 0) {
        while (i < n && uchar::isspace(s[i])) ++i;
        if (i == n) break;
        std::size_t j = i++;
        while (i < n && !uchar::isspace(s[i])) ++i;
        out.emplace_back(s.substr(j, i - j));
    }
    // Text is left here only when the limit ran out. The rest loses its leading white space but
    // keeps its trailing white space: "a b c " with a limit of 1 gives "a" and "b c ".
    if (i < n) {
        while (i < n && uchar::isspace(s[i])) ++i;
        if (i != n) out.emplace_back(s.substr(i));
    }
    return out;
}

std::vector<ustr> split(uview s, uview sep, int maxsplit) {
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<ustr> out;
    long long left = maxsplit < 0 ? std::numeric_limits<long long>::max() : maxsplit;
    std::size_t i = 0;
    while (left-- > 0) {
        std::size_t pos = s.find(sep, i);
        if (pos == uview::npos) break;
        out.emplace_back(s.substr(i, pos - i));
        i = pos + sep.size();
    }
    // The tail is added even when empty, so the result has at least one element: "" gives one
    // empty string and "a," gives "a" and "".
    out.emplace_back(s.substr(i));
    return out;
}

std::vector<ustr> rsplit(uview s, int maxsplit) {
    std::vector<ustr> out;
    // The index is signed because the backward scans stop at -1, which an unsigned index could not
    // represent.
    long long i = static_cast<long long>(s.size()) - 1;
    long long left = maxsplit < 0 ? std::numeric_limits<long long>::max() : maxsplit;
    while (left-- > 0) {
        while (i >= 0 && uchar::isspace(s[i])) --i;
        if (i < 0) break;
        long long j = i--;
        while (i >= 0 && !uchar::isspace(s[i])) --i;
        out.emplace_back(s.substr(std::size_t(i + 1), std::size_t(j - i)));
    }
    // Mirror image of split(): the unsplit head loses its trailing white space and keeps its
    // leading white space.
    if (i >= 0) {
        while (i >= 0 && uchar::isspace(s[i])) --i;
        if (i >= 0) out.emplace_back(s.substr(0, std::size_t(i + 1)));
    }
    // Pieces were collected from right to left, so they are reversed to come back in text order.
    return {out.rbegin(), out.rend()};
}

std::vector<ustr> rsplit(uview s, uview sep, int maxsplit) {
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<ustr> out;
    long long left = maxsplit < 0 ? std::numeric_limits<long long>::max() : maxsplit;
    std::size_t j = s.size();
    // The length test keeps j - sep.size() from wrapping below zero. Starting rfind there admits
    // only matches that end at or before j, so matches cannot overlap: "aaa" split by "aa" gives
    // "a" and "", where split() gives "" and "a".
    while (left-- > 0 && j >= sep.size()) {
        std::size_t pos = s.rfind(sep, j - sep.size());
        if (pos == uview::npos) break;
        out.emplace_back(s.substr(pos + sep.size(), j - pos - sep.size()));
        j = pos;
    }
    out.emplace_back(s.substr(0, j));
    return {out.rbegin(), out.rend()};
}

std::vector<ustr> splitlines(uview s, bool keepends) {
    std::vector<ustr> out;
    std::size_t n = s.size(), i = 0, j = 0;
    while (i < n) {
        while (i < n && !uchar::is_linebreak(s[i])) ++i;
        // The end of the text is noted before the line break is consumed, and moved past it only
        // for keepends. In "a\r\nb" the first line ends at 1 while the scan resumes at 3, so CR LF
        // counts as one break. A break at the very end adds no empty line.
        std::size_t eol = i;
        if (i < n) {
            if (s[i] == U'\r' && i + 1 < n && s[i + 1] == U'\n')
                i += 2;
            else
                ++i;
            if (keepends) eol = i;
        }
        out.emplace_back(s.substr(j, eol - j));
        j = i;
    }
    return out;
}

namespace {

// Both scans stop where they meet, so a string made up only of strippable characters yields an
// empty result instead of crossed bounds.
template <class Pred>
ustr strip_if(uview s, bool left, bool right, Pred in_set) {
    std::size_t b = 0, e = s.size();
    if (left)
        while (b < e && in_set(s[b])) ++b;
    if (right)
        while (e > b && in_set(s[e - 1])) --e;
    return ustr(s.substr(b, e - b));
}

// The lambda holds a view, not a copy, so the characters must outlive it; the callers here use it
// within a single call.
auto in_chars(uview chars) {
    return [chars](char32_t c) { return chars.find(c) != uview::npos; };
}

}  // namespace

ustr strip(uview s) { return strip_if(s, true, true, uchar::isspace); }
ustr lstrip(uview s) { return strip_if(s, true, false, uchar::isspace); }
ustr rstrip(uview s) { return strip_if(s, false, true, uchar::isspace); }
ustr strip(uview s, uview chars) { return strip_if(s, true, true, in_chars(chars)); }
ustr lstrip(uview s, uview chars) { return strip_if(s, true, false, in_chars(chars)); }
ustr rstrip(uview s, uview chars) { return strip_if(s, false, true, in_chars(chars)); }

ustr join(uview sep, const std::vector<ustr>& parts) {
    ustr out;
    // The empty case is separate because parts.size() - 1 would wrap around for an empty vector.
    std::size_t total = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
    for (const auto& p : parts) total += p.size();
    out.reserve(total);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

ustr replace(uview s, uview old, uview repl, int count) {
    long long left = count < 0 ? std::numeric_limits<long long>::max() : count;
    ustr out;
    if (old.empty()) {
        // The loop runs one step past the last character to reach the final insertion point. With
        // repl "-", "ab" becomes "-a-b-", and with a count of 2 it becomes "-a-b".
        for (std::size_t i = 0; i <= s.size(); ++i) {
            if (left > 0) { out += repl; --left; }
            if (i < s.size()) out.push_back(s[i]);
        }
        return out;
    }
    std::size_t i = 0;
    while (left-- > 0) {
        std::size_t pos = s.find(old, i);
        if (pos == uview::npos) break;
        out += s.substr(i, pos - i);
        out += repl;
        // The search resumes after the matched text in s, so inserted replacements are not
        // searched again.
        i = pos + old.size();
    }
    out += s.substr(i);
    return out;
}

std::size_t count(uview s, uview sub) {
    if (sub.empty()) return s.size() + 1;
    std::size_t n = 0;
    for (std::size_t pos = s.find(sub); pos != uview::npos; pos = s.find(sub, pos + sub.size())) ++n;
    return n;
}

std::string zfill(std::string_view s, std::size_t width) {
    // Width is measured in characters, so UTF-8 continuation bytes (10xxxxxx) are not counted.
    std::size_t chars = 0;
    for (unsigned char b : s)
        if ((b & 0xC0) != 0x80) ++chars;
    if (chars >= width) return std::string(s);
    std::size_t fill = width - chars;
    std::string out(fill, '0');
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        // The sign takes the place of the first zero, and another zero is added to make up for it.
        // For "-5" and width 4, "00" becomes "-0", then "-00", then "-005".
        out[0] = s[0];
        out += '0';
        out.append(s.substr(1));
        return out;
    }
    out.append(s);
    return out;
}

// ---- Numbers from text ----

namespace {

// Python's _PyUnicode_TransformDecimalAndSpaceToASCII: white space becomes
// ' ', decimal digits their ASCII digit, other non-ASCII a '?' that no
// parser accepts; NUL also ends the literal in Python, so it is refused too.
std::string to_ascii_number(uview s) {
    std::string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        // Whatever counts as Python white space leaves as a plain space, so the parsers below need
        // only an ASCII test for it.
        if (uchar::isspace(c))
            out.push_back(' ');
        else if (c >= 0x80) {
            int d = uchar::decimal_value(c);
            out.push_back(d >= 0 ? char('0' + d) : '?');
        } else if (c == 0)
            out.push_back('?');
        else
            out.push_back(char(c));
    }
    return out;
}

bool ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above the largest base, 36, so any other character ends the digit loop in parse_int().
    return 99;
}

std::string quoted(uview s) { return "'" + to_utf8(s) + "'"; }

// Reads white space, sign, optional prefix, digits and white space again, and demands that nothing
// is left over. The text a is the ASCII form; original is used only in messages, so the user sees
// what was typed.
std::int64_t parse_int(const std::string& a, int base, uview original) {
    auto bad = [&]() -> ValueError {
        return ValueError("invalid literal for int() with base " + std::to_string(base) + ": " +
                          quoted(original));
    };
    if (base != 0 && (base < 2 || base > 36)) throw ValueError("int() base must be >= 2 and <= 36, or 0");
    std::size_t i = 0, n = a.size();
    while (i < n && ascii_space(a[i])) ++i;
    bool neg = false;
    if (i < n && (a[i] == '+' || a[i] == '-')) neg = a[i++] == '-';
    // Reads past the end yield NUL, so the prefix look-ahead needs no bounds checks of its own.
    auto at = [&](std::size_t k) { return k < n ? a[k] : '\0'; };
    bool zero_only = false;
    int b = base;
    // Base 0 takes the base from the prefix. A leading zero without one means decimal, but then
    // only zeros are accepted: "000" is 0 and "012" is refused.
    if (b == 0) {
        char p = at(i + 1);
        if (at(i) != '0') b = 10;
        else if (p == 'x' || p == 'X') b = 16;
        else if (p == 'o' || p == 'O') b = 8;
        else if (p == 'b' || p == 'B') b = 2;
        else { b = 10; zero_only = true; }
    }
    // A prefix is skipped only when it matches the base. In base 16, "0b1" has none and reads as
    // the digits 0, b, 1, which is 177. One underscore may follow a prefix, as in "0x_1F"; the
    // next check refuses a second one, and a literal that starts with an underscore.
    if (at(i) == '0') {
        char p = at(i + 1);
        if ((b == 16 && (p == 'x' || p == 'X')) || (b == 8 && (p == 'o' || p == 'O')) ||
            (b == 2 && (p == 'b' || p == 'B'))) {
            i += 2;
            if (at(i) == '_') ++i;
        }
    }
    if (at(i) == '_') throw bad();
    unsigned __int128 v = 0;
    bool overflow = false;
    int digits = 0;
    char prev = '\0';
    while (i < n && (digit_value(a[i]) < b || a[i] == '_')) {
        if (a[i] == '_') {
            if (prev == '_') throw bad();
        } else {
            ++digits;
            v = v * unsigned(b) + unsigned(digit_value(a[i]));
            // The value is capped at 2^64, so even a very long literal cannot overflow 128 bits.
            // Scanning goes on, so a malformed literal raises ValueError even if its digits are
            // also too large.
            if (v > (unsigned __int128)1 << 64) overflow = true, v = (unsigned __int128)1 << 64;
            if (zero_only && a[i] != '0') throw bad();
        }
        prev = a[i++];
    }
    if (prev == '_' || digits == 0) throw bad();
    while (i < n && ascii_space(a[i])) ++i;
    if (i != n) throw bad();
    constexpr unsigned __int128 lim = (unsigned __int128)1 << 63;
    // The magnitude 2^63 fits only as a negative number. It is returned below as the minimum
    // directly, because negating it as a signed value would overflow.
    if (overflow || v > lim || (v == lim && !neg))
        throw OverflowError("int too large to convert: " + quoted(original));
    if (neg) return v == lim ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
    return static_cast<std::int64_t>(v);
}

// b must consist of lower-case letters. Setting bit 0x20 turns just the two cases of a letter into
// its lower-case form.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != b[i]) return false;
    return true;
}

// Python's float() after the transformation above: strip, underscores only
// between digits, then a decimal literal or inf/infinity/nan.
double parse_float(std::string a, uview original) {
    auto bad = [&]() { return ValueError("could not convert string to float: " + quoted(original)); };
    std::size_t b = 0, e = a.size();
    while (b < e && ascii_space(a[b])) ++b;
    while (e > b && ascii_space(a[e - 1])) --e;
    // Collects the text without its underscores, each of which must have a digit on both sides:
    // "1_000.5" becomes "1000.5", while "1__0" and "1_.5" are refused.
    std::string t;
    char prev = '\0';
    for (std::size_t i = b; i < e; ++i) {
        char c = a[i];
        bool digit = c >= '0' && c <= '9';
        if (c == '_') {
            if (!(prev >= '0' && prev <= '9')) throw bad();
        } else {
            if (prev == '_' && !digit) throw bad();
            t.push_back(c);
        }
        prev = c;
    }
    if (prev == '_') throw bad();
    std::size_t i = 0;
    bool neg = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) neg = t[i++] == '-';
    std::string_view body = std::string_view(t).substr(i);
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    // The grammar is checked here because c_strtod() does not report where it stopped, and strtod
    // also accepts forms Python refuses, such as hexadecimal. md counts digits around the point,
    // so "5." and ".5" pass but "." fails.
    std::size_t k = 0, md = 0;
    auto digits = [&]() {
        std::size_t s0 = k;
        while (k < body.size() && body[k] >= '0' && body[k] <= '9') ++k;
        return k - s0;
    };
    md += digits();
    if (k < body.size() && body[k] == '.') { ++k; md += digits(); }
    if (md == 0) throw bad();
    if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
        ++k;
        if (k < body.size() && (body[k] == '+' || body[k] == '-')) ++k;
        if (digits() == 0) throw bad();
    }
    if (k != body.size()) throw bad();
    // The sign is still in t, so the conversion applies it. A literal such as "1e999" passes the
    // grammar and comes back as infinity.
    return c_strtod(t.c_str());
}

}  // namespace

std::int64_t to_int(uview s, int base) { return parse_int(to_ascii_number(s), base, s); }
std::int64_t to_int(std::string_view utf8, int base) { return to_int(from_utf8_lossy(utf8), base); }
// The locale is created on the first call and kept for the life of the process. With it the
// decimal point is "." whatever setlocale() has chosen.
double c_strtod(const char* s) {
#ifdef _WIN32
    static _locale_t loc = _create_locale(LC_ALL, "C");
    return _strtod_l(s, nullptr, loc);
#else
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return strtod_l(s, nullptr, loc);
#endif
}

double to_float(uview s) { return parse_float(to_ascii_number(s), s); }
double to_float(std::string_view utf8) { return to_float(from_utf8_lossy(utf8)); }

// ---- Rounding ----

namespace {

// Exact decimal text of x with `n` decimals (Ryu printf in libstdc++: exact,
// half to even, no locale).
std::string to_fixed(double x, int n) {
    // The largest finite double has 309 integer digits, so 340 leaves room for sign and point
    // besides the n decimals.
    std::string buf(340 + std::size_t(n > 0 ? n : 0), '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed, n);
    buf.resize(std::size_t(r.ptr - buf.data()));
    return buf;
}

double parse_decimal(const std::string& s) {
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Rounding up can leave the range of double: 1.7976931348623157e308 rounded with n = -308
    // becomes 2e308.
    if (r.ec == std::errc::result_out_of_range)
        throw OverflowError("rounded value too large to represent");
    return v;
}

}  // namespace

double py_round(double x, int n) {
    if (!std::isfinite(x)) return x;
    // The limits come to 323 and -308. Beyond the first, rounding cannot change a double; beyond
    // the second, the rounding unit is at least 10^309, whose half exceeds every finite double, so
    // the result is a zero with the sign of x.
    constexpr int NDIGITS_MAX = int((53 + 1021) * 0.30103);
    constexpr int NDIGITS_MIN = -int((1024 + 1) * 0.30103);
    if (n > NDIGITS_MAX) return x;
    if (n < NDIGITS_MIN) return 0.0 * x;
    if (n >= 0) return parse_decimal(to_fixed(x, n));
    // Such a value is below half of any unit used here, so it rounds to a zero of its own sign.
    if (std::fabs(x) < 1.0) return std::copysign(0.0, x);
    // |x| >= 1: its fraction needs at most 52 decimals, so this text is exact.
    std::string s = to_fixed(x, 52);
    bool neg = s[0] == '-';
    if (neg) s.erase(0, 1);
    std::size_t dot = s.find('.');
    std::string ip = s.substr(0, dot), frac = s.substr(dot + 1);
    std::size_t k = std::size_t(-n);
    // Zero padding leaves at least one digit to keep: 7 with n = -2 becomes "007", split into "0"
    // and "07".
    if (ip.size() <= k) ip.insert(0, k + 1 - ip.size(), '0');
    std::string keep = ip.substr(0, ip.size() - k);
    std::string rest = ip.substr(ip.size() - k) + frac;
    bool up;
    // The first dropped digit decides unless it is 5. Then any later nonzero digit means more than
    // half, and an exact half goes to the even neighbour: for n = -2, 1250 keeps "12" and gives
    // 1200, while 1350 turns "13" into "14" and gives 1400.
    if (rest[0] != '5')
        up = rest[0] > '5';
    else
        up = rest.find_first_not_of('0', 1) != std::string::npos || (keep.back() - '0') % 2 == 1;
    if (up) {
        // The carry turns trailing nines into zeros and raises the digit before them, so "199"
        // becomes "200". If all were nines, a new leading 1 is added and "99" becomes "100".
        std::size_t i = keep.size();
        while (i > 0 && keep[i - 1] == '9') keep[--i] = '0';
        if (i == 0) keep = "1" + keep;
        else ++keep[i - 1];
    }
    // The power of ten is put into the text, so the result is rounded to a double once, with no
    // multiplication afterwards.
    double v = parse_decimal(keep + "e" + std::to_string(k));
    return neg ? -v : v;
}

std::int64_t py_round(double x) {
    if (std::isnan(x)) throw ValueError("cannot convert float NaN to integer");
    if (std::isinf(x)) throw OverflowError("cannot convert float infinity to integer");
    double r = std::round(x);
    // std::round sends halves away from zero, so an exact half is redone at half scale: 2.5 first
    // gives 3, then 2 * round(1.25) = 2, while 3.5 stays at 4.
    if (std::fabs(x - r) == 0.5) r = 2.0 * std::round(x / 2.0);
    // The bounds differ because -2^63 fits in int64 and 2^63 does not. The check must precede the
    // cast, which is undefined for values out of range.
    if (r >= 9223372036854775808.0 || r < -9223372036854775808.0)
        throw OverflowError("int too large to convert to int64");
    return static_cast<std::int64_t>(r);
}

// ---- Formatting ----

namespace {

// Callers pass only non-finite values, so whatever is not NaN is an infinity. The sign of a NaN is
// dropped.
std::string special(double x) {
    if (std::isnan(x)) return "nan";
    return x < 0 ? "-inf" : "inf";
}

}  // namespace

std::string fixed(double x, int n) {
    if (!std::isfinite(x)) return special(x);
    if (n < 0) n = 0;
    return to_fixed(x, n);
}

std::string general(double x, int precision) {
    if (!std::isfinite(x)) return special(x);
    if (precision <= 0) precision = 1;
    std::string buf(std::size_t(precision) + 40, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::general,
                           precision);
    buf.resize(std::size_t(r.ptr - buf.data()));
    return buf;
}

std::string sci(double x, int n) {
    if (!std::isfinite(x)) return special(x);
    if (n < 0) n = 0;
    std::string buf(std::size_t(n) + 40, '\0');
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::scientific, n);
    buf.resize(std::size_t(r.ptr - buf.data()));
    return buf;
}

void repr_to(std::string& out, double x) {
    if (!std::isfinite(x)) {
        out += special(x);
        return;
    }
    // Shortest round-trip digits, in scientific form: d[.ddd]e±XX.
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    // Shortest round-trip output has at most 17 significant digits, so 24 places suffice. The
    // point is dropped here and placed anew from the exponent.
    char digits[24];
    int nd = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[nd++] = *p;
    ++p;
    bool eneg = *p == '-';
    ++p;
    int exp = 0;
    for (; p < r.ptr; ++p) exp = exp * 10 + (*p - '0');
    if (eneg) exp = -exp;
    if (exp < -4 || exp >= 16) {
        out.push_back(digits[0]);
        if (nd > 1) {
            out.push_back('.');
            out.append(digits + 1, std::size_t(nd - 1));
        }
        out += eneg ? "e-" : "e+";
        int a = eneg ? -exp : exp;
        if (a < 10) out.push_back('0');
        char eb[8];
        auto er = std::to_chars(eb, eb + sizeof eb, a);
        out.append(eb, er.ptr);
        return;
    }
    // The digits are laid out around decpt. 0.00012 has digits "12" and decpt -3, giving "0." +
    // "000" + "12"; 12.5 has "125" and 2, giving "12.5"; 1500 has "15" and 4, giving "15" + "00" +
    // ".0".
    int decpt = exp + 1;  // digits before the point
    if (decpt <= 0) {
        out += "0.";
        out.append(std::size_t(-decpt), '0');
        out.append(digits, std::size_t(nd));
    } else if (decpt < nd) {
        out.append(digits, std::size_t(decpt));
        out.push_back('.');
        out.append(digits + decpt, std::size_t(nd - decpt));
    } else {
        out.append(digits, std::size_t(nd));
        out.append(std::size_t(decpt - nd), '0');
        out += ".0";
    }
}

std::string repr(double x) {
    std::string out;
    repr_to(out, x);
    return out;
}

std::string repr(std::int64_t x) { return std::to_string(x); }

// ---- Floor division and modulo ----

std::int64_t floordiv(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    // Dividing the smallest int64 by -1 is undefined in C++, so this divisor is handled before the
    // general division.
    if (b == -1) {
        if (a == std::numeric_limits<std::int64_t>::min()) throw OverflowError("integer overflow in //");
        return -a;
    }
    std::int64_t q = a / b, r = a % b;
    // C++ division truncates towards zero, so an inexact quotient of operands with different signs
    // is one too high: -7 / 2 gives -3 with remainder -1, corrected to -4.
    if (r != 0 && ((r < 0) != (b < 0))) --q;
    return q;
}

std::int64_t mod(std::int64_t a, std::int64_t b) {
    if (b == 0) throw ZeroDivisionError("integer division or modulo by zero");
    // The remainder is 0 for every a, and computing it for the smallest int64 would be undefined.
    if (b == -1) return 0;
    std::int64_t r = a % b;
    // Adding the divisor matches the step down in floordiv(): for -7 and 2 the remainder -1
    // becomes 1, and -4 * 2 + 1 is -7 again.
    if (r != 0 && ((r < 0) != (b < 0))) r += b;
    return r;
}

DivMod divmod(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError("float divmod()");
    double m = std::fmod(a, b);
    double div = (a - m) / b;
    if (m != 0.0) {
        // fmod takes the sign of a. For -7.5 and 2 it gives -1.5 and a quotient of -3, which
        // become 0.5 and -4.
        if ((b < 0) != (m < 0)) {
            m += b;
            div -= 1.0;
        }
    } else {
        m = std::copysign(0.0, b);
    }
    double q;
    if (div != 0.0) {
        q = std::floor(div);
        // The quotient should be whole but carries rounding error. If it lies just under an
        // integer, floor() lands one too low, and this step restores it.
        if (div - q > 0.5) q += 1.0;
    } else {
        // A zero quotient keeps the sign of the true quotient, so -0.0 survives.
        q = std::copysign(0.0, a / b);
    }
    return {q, m};
}

double floordiv(double a, double b) {
    // Checked here as well as in divmod() so that the message names the operation the caller asked
    // for.
    if (b == 0.0) throw ZeroDivisionError("float floor division by zero");
    return divmod(a, b).q;
}

double mod(double a, double b) {
    if (b == 0.0) throw ZeroDivisionError("float modulo");
    // The same remainder rule as in divmod(), without the quotient; the two must stay in step.
    double m = std::fmod(a, b);
    if (m != 0.0) {
        if ((b < 0) != (m < 0)) m += b;
    } else {
        m = std::copysign(0.0, b);
    }
    return m;
}

std::vector<ustr> universal_lines(uview text) {
    std::vector<ustr> out;
    ustr cur;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c == U'\n' || c == U'\r') {
            out.push_back(std::move(cur));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is collected.
            cur.clear();
            if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
}

}  // namespace slv::py
