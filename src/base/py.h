#pragma once
// Python's string and number behaviour, reproduced exactly: the string
// predicates and transformations of str, int() and float() of text, round(),
// "%.Nf", "%g", repr(float), and floor division and modulo with Python's
// signs. The per-character classes come from base/uchar.h.
//
// The formatters work on the exact binary value of a double and never
// consult the C locale.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"
#include "base/utf.h"

// mingw's <ctype.h> defines isascii as a macro, which would swallow
// py::isascii below; the header is include-guarded, so it stays undefined.
#ifdef isascii
#undef isascii
#endif

namespace slv::py {

// Python's ValueError (bad literal for int(), float(), empty separator...).
class ValueError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "ValueError"; }
};

// Python's OverflowError (round() of an infinity, a result beyond int64).
class OverflowError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "OverflowError"; }
};

// Python's ZeroDivisionError (//, % by zero).
class ZeroDivisionError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "ZeroDivisionError"; }
};

// ---- String predicates (str.isspace() and friends): false for "" ----
bool isspace(uview s);
bool isalpha(uview s);
bool isalnum(uview s);
bool isdecimal(uview s);
bool isdigit(uview s);
bool isnumeric(uview s);
// At least one cased character and no cased character of the other kind
// (title-case letters count as neither upper nor lower, and fail both).
bool isupper(uview s);
bool islower(uview s);
bool isascii(uview s);  // true for ""

// ---- Case mapping: full Unicode mappings (ß -> SS, İ -> i + U+0307),
// final sigma, no locale. Lone surrogates are kept unchanged. ----
ustr lower(uview s);
ustr upper(uview s);

// ---- Splitting and stripping ----
// str.split(): runs of Python white space separate; no empty words.
// maxsplit < 0 means no limit.
std::vector<ustr> split(uview s, int maxsplit = -1);
// str.split(sep, maxsplit); an empty sep throws ValueError.
std::vector<ustr> split(uview s, uview sep, int maxsplit = -1);
// str.rsplit() and str.rsplit(sep, maxsplit).
std::vector<ustr> rsplit(uview s, int maxsplit = -1);
std::vector<ustr> rsplit(uview s, uview sep, int maxsplit = -1);
// str.splitlines(keepends): \n \r \r\n \v \f \x1c \x1d \x1e \x85 \u2028 \u2029.
std::vector<ustr> splitlines(uview s, bool keepends = false);
// The lines of a file read in text mode: LF, CR LF and CR end a line, no
// other character does; a last line without a line end counts, an empty
// one after the final line end does not. Line ends are not kept.
std::vector<ustr> universal_lines(uview s);

// str.strip() (Python white space) and str.strip(chars) (any of chars).
ustr strip(uview s);
ustr lstrip(uview s);
ustr rstrip(uview s);
ustr strip(uview s, uview chars);
ustr lstrip(uview s, uview chars);
ustr rstrip(uview s, uview chars);

// sep.join(parts)
ustr join(uview sep, const std::vector<ustr>& parts);
// str.replace(old, new, count); count < 0 means all. An empty old inserts
// new before every character and at the end, as Python does.
ustr replace(uview s, uview old, uview repl, int count = -1);
// str.count(sub) (non-overlapping; an empty sub counts len + 1).
std::size_t count(uview s, uview sub);
// str.zfill(width) on UTF-8/ASCII text: zeros after a leading sign.
std::string zfill(std::string_view s, std::size_t width);

// ---- Numbers from text ----
// int(s) / int(s, base) with base 2..36 or 0 (prefix decides): surrounding
// Python white space, a sign, single underscores between digits, any Unicode
// decimal digit (category Nd). Throws ValueError on a bad literal and
// OverflowError beyond int64.
std::int64_t to_int(uview s, int base = 10);
std::int64_t to_int(std::string_view utf8, int base = 10);
// float(s): white space, sign, Unicode decimal digits, underscores between
// digits, "inf", "infinity", "nan" in any case. Throws ValueError.
double to_float(uview s);
double to_float(std::string_view utf8);

// ---- Rounding ----
// round(x, n): the double nearest to x rounded to n decimals, computed on
// the exact binary value, exact halves to even (round(2.675, 2) == 2.67,
// round(0.125, 2) == 0.12). NaN and infinities come back unchanged; n may
// be negative (round(1250.0, -2) == 1200.0).
double py_round(double x, int n);
// round(x): nearest integer, halves to even. Throws OverflowError for an
// infinity or a value beyond int64, ValueError for NaN.
std::int64_t py_round(double x);

// ---- Formatting (Python's % operator and repr) ----
// "%.Nf" % x: exact decimal value rounded half-even at n decimals;
// "inf", "-inf", "nan"; -0.0 gives "-0.00".
std::string fixed(double x, int n);
// "%.Pg" % x (P = precision, 0 counts as 1): Python's %g.
std::string general(double x, int precision = 6);
// "%.Ne" % x: mantissa with n decimals, exponent with sign and at least two
// digits.
std::string sci(double x, int n = 6);
// repr(x) == str(x): shortest round-trip digits; exponent form when the
// decimal exponent is < -4 or >= 16 ("1e-05", "1e+16", "1.5e+300"), else
// positional with at least one fractional digit ("1.0", "0.1", "-0.0");
// "inf", "-inf", "nan".
std::string repr(double x);
// The same, appended to out (for writers that build long texts).
void repr_to(std::string& out, double x);
// str(int).
std::string repr(std::int64_t x);

// ---- Floor division and modulo with Python's signs ----
// The result of % has the sign of the divisor; // rounds towards minus
// infinity. Division by zero throws ZeroDivisionError. int64 overflow
// (INT64_MIN // -1) throws OverflowError.
std::int64_t floordiv(std::int64_t a, std::int64_t b);
std::int64_t mod(std::int64_t a, std::int64_t b);
double floordiv(double a, double b);
double mod(double a, double b);
struct DivMod {
    double q, r;
};
DivMod divmod(double a, double b);

// ---- Stable sorting as sorted(v, key=...) and list.sort(key=...) ----
template <class T, class Key>
void sort_by(std::vector<T>& v, Key key, bool reverse = false) {
    // Python's reverse keeps equal elements in their original order.
    if (reverse)
        std::stable_sort(v.begin(), v.end(),
                         [&](const T& a, const T& b) { return key(b) < key(a); });
    else
        std::stable_sort(v.begin(), v.end(),
                         [&](const T& a, const T& b) { return key(a) < key(b); });
}

template <class T, class Key>
std::vector<T> sorted_by(std::vector<T> v, Key key, bool reverse = false) {
    sort_by(v, key, reverse);
    return v;
}

}  // namespace slv::py
