/*
 * Checks the number, text, sorting and line-splitting helpers of slv::py against fixed answers
 * that follow Python's rules. Number cases run from a table through several formatters and
 * rounders at once, so one input shows whether they agree with each other. Text cases spell their
 * characters as escapes, which keeps invisible and lookalike characters visible in the source.
 * Doubles whose zero sign matters go through a stricter comparison than ==. The tests share
 * constants and that comparison but no changing state, so they can run in any order.
 */
#include "base/py.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace slv::py {
namespace {

const double INF = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

// Stricter than ==, which takes 0.0 and -0.0 as equal: the sign bits must match first. NaN differs
// from itself, so two NaNs are accepted through the a != a test, but they too need equal signs.
// That is why the NaN results below are checked with std::isnan instead.
bool same(double a, double b) { return std::signbit(a) == std::signbit(b) && (a == b || (a != a && b != b)); }

// Hand-picked values where a naive implementation goes wrong: binary values
// just below or above a decimal half, exact halves, the exponent boundaries
// of repr, negative zero. Expected texts are CPython's.
struct NumCase {
    double x;
    // Also serves as the trace label, so a failing row is reported by its input.
    const char* repr;
    double round1, round2;
    // Null skips the check. The 1.5e300 row uses this, since its fixed text would run to 301
    // digits before the point.
    const char* f1;
    const char* f2;
    const char* g;
    // Ties go to the even integer: 0.5 gives 0, while 1.5 and 2.5 both give 2. In the 1.5e300 row
    // the 0 is a filler that is not compared.
    std::int64_t round0;
};

const NumCase NUMS[] = {
    {0.125, "0.125", 0.1, 0.12, "0.1", "0.12", "0.125", 0},
    {2.675, "2.675", 2.7, 2.67, "2.7", "2.67", "2.675", 3},
    {59.95, "59.95", 60.0, 59.95, "60.0", "59.95", "59.95", 60},
    {61.25, "61.25", 61.2, 61.25, "61.2", "61.25", "61.25", 61},
    {61.35, "61.35", 61.4, 61.35, "61.4", "61.35", "61.35", 61},
    {-0.0, "-0.0", -0.0, -0.0, "-0.0", "-0.00", "-0", 0},
    {-0.04, "-0.04", -0.0, -0.04, "-0.0", "-0.04", "-0.04", 0},
    {1e16, "1e+16", 1e16, 1e16, "10000000000000000.0", "10000000000000000.00", "1e+16", 10000000000000000},
    {1e15, "1000000000000000.0", 1e15, 1e15, "1000000000000000.0", "1000000000000000.00", "1e+15",
     1000000000000000},
    {1e-5, "1e-05", 0.0, 0.0, "0.0", "0.00", "1e-05", 0},
    {0.0001, "0.0001", 0.0, 0.0, "0.0", "0.00", "0.0001", 0},
    {0.5, "0.5", 0.5, 0.5, "0.5", "0.50", "0.5", 0},
    {1.5, "1.5", 1.5, 1.5, "1.5", "1.50", "1.5", 2},
    {2.5, "2.5", 2.5, 2.5, "2.5", "2.50", "2.5", 2},
    {-2.5, "-2.5", -2.5, -2.5, "-2.5", "-2.50", "-2.5", -2},
    {1.5e300, "1.5e+300", 1.5e300, 1.5e300, nullptr, nullptr, "1.5e+300", 0},
    {5e-324, "5e-324", 0.0, 0.0, "0.0", "0.00", "4.94066e-324", 0},
    {123456789012345678.0, "1.2345678901234568e+17", 123456789012345678.0, 123456789012345678.0,
     "123456789012345680.0", "123456789012345680.00", "1.23457e+17", 123456789012345680},
};

TEST(PyNumbers, EdgeCasesAgreeWithCPython) {
    for (const auto& c : NUMS) {
        SCOPED_TRACE(c.repr);
        EXPECT_EQ(repr(c.x), c.repr);
        // Needs same() because -0.04 must round to -0.0, which EXPECT_EQ could not tell from 0.0.
        EXPECT_TRUE(same(py_round(c.x, 1), c.round1)) << repr(py_round(c.x, 1));
        EXPECT_TRUE(same(py_round(c.x, 2), c.round2)) << repr(py_round(c.x, 2));
        if (c.f1) {
            EXPECT_EQ(fixed(c.x, 1), c.f1);
        }
        if (c.f2) {
            EXPECT_EQ(fixed(c.x, 2), c.f2);
        }
        EXPECT_EQ(general(c.x), c.g);
        // The one-argument form returns a 64-bit integer, so larger inputs are left out here; the
        // next test covers the overflow.
        if (std::fabs(c.x) < 1e18) {
            EXPECT_EQ(py_round(c.x), c.round0);
        }
    }
}

TEST(PyNumbers, SpecialValuesAndPrecisionLimits) {
    EXPECT_EQ(repr(INF), "inf");
    EXPECT_EQ(repr(-INF), "-inf");
    // The sign of a NaN is dropped from the text, whereas infinity keeps its sign.
    EXPECT_EQ(repr(-NaN), "nan");
    EXPECT_EQ(fixed(-INF, 2), "-inf");
    EXPECT_EQ(general(NaN), "nan");
    EXPECT_EQ(sci(0.125, 2), "1.25e-01");
    EXPECT_EQ(general(0.0001234, 0), "0.0001");  // precision 0 counts as 1
    EXPECT_EQ(general(2.675, 3), "2.67");
    // The exponent form starts once the decimal exponent reaches the precision, six by default:
    // 1e6 has exponent 6 and switches, 100000 has exponent 5 and stays plain.
    EXPECT_EQ(general(1e6), "1e+06");
    EXPECT_EQ(general(100000.0), "100000");
    EXPECT_EQ(fixed(0.5, 0), "0");
    EXPECT_EQ(fixed(1.5, 0), "2");
    // Digits past the seventeenth come from the exact binary value and are not padded with zeros.
    EXPECT_EQ(fixed(1.0 / 3, 20), "0.33333333333333331483");
    EXPECT_EQ(repr(std::int64_t(-42)), "-42");

    // Negative digit counts round to tens, hundreds and so on, with the same tie rule: 1250 lies
    // midway between 1200 and 1300 and goes to the even hundred, while 1250.0001 is past the
    // middle and goes up.
    EXPECT_TRUE(same(py_round(1250.0, -2), 1200.0));
    EXPECT_TRUE(same(py_round(1350.0, -2), 1400.0));
    EXPECT_TRUE(same(py_round(1250.0001, -2), 1300.0));
    EXPECT_TRUE(same(py_round(-1250.0, -2), -1200.0));
    EXPECT_TRUE(same(py_round(-0.4, -1), -0.0));
    EXPECT_TRUE(same(py_round(5e-324, 323), 0.0));
    // Digit counts far beyond a double's range must not overflow a scaling step: 400 digits leave
    // the value as it is, -400 give zero.
    EXPECT_TRUE(same(py_round(123.456, 400), 123.456));
    EXPECT_TRUE(same(py_round(123.456, -400), 0.0));
    EXPECT_TRUE(same(py_round(-INF, 2), -INF));
    EXPECT_TRUE(std::isnan(py_round(NaN, 2)));
    // The rounded result would be 2e308, above the largest double of about 1.8e308.
    EXPECT_THROW(py_round(1.7e308, -308), OverflowError);
    // An integer can hold neither infinity nor NaN, so this form throws where the two-argument
    // form passes them through.
    EXPECT_THROW(py_round(INF), OverflowError);
    EXPECT_THROW(py_round(NaN), ValueError);
    EXPECT_THROW(py_round(1e19), OverflowError);
}

// Each row keeps a = q * b + r with r on the divisor's side of zero. For -7 and 2 the quotient is
// floored to -4, leaving 1, where C++ division would give -3 and -1.
TEST(PyNumbers, FloorDivisionAndModuloTakeTheDivisorsSign) {
    struct IntCase { std::int64_t a, b, q, r; };
    for (auto c : {IntCase{-7, 2, -4, 1}, IntCase{7, -2, -4, -1}, IntCase{-7, -2, 3, -1}, IntCase{6, 3, 2, 0},
                   IntCase{-5, 60, -1, 55}, IntCase{std::numeric_limits<std::int64_t>::min(), 1,
                                                   std::numeric_limits<std::int64_t>::min(), 0}}) {
        EXPECT_EQ(floordiv(c.a, c.b), c.q) << c.a << " // " << c.b;
        EXPECT_EQ(mod(c.a, c.b), c.r) << c.a << " % " << c.b;
    }
    // The remainder is plainly 0, but the built-in % is undefined for this pair because its
    // quotient does not fit, so the case needs its own handling.
    EXPECT_EQ(mod(std::numeric_limits<std::int64_t>::min(), std::int64_t(-1)), 0);
    EXPECT_THROW(floordiv(std::numeric_limits<std::int64_t>::min(), std::int64_t(-1)), OverflowError);
    EXPECT_THROW(mod(std::int64_t(1), std::int64_t(0)), ZeroDivisionError);

    struct FloatCase { double a, b, q, r; };
    // A remainder may equal the divisor after rounding: -1e-300 modulo 1.0 is exactly 1 - 1e-300,
    // whose nearest double is 1.0. A finite negative number over infinity floors to -1 and leaves
    // infinity. For -0.0 the quotient keeps the minus sign and the remainder takes the divisor's.
    for (auto c : {FloatCase{-7.5, 2, -4.0, 0.5}, FloatCase{-0.0, 60, -0.0, 0.0}, FloatCase{5.0, -3, -2.0, -1.0},
                   FloatCase{1e300, 7, 1.4285714285714286e299, 1.0}, FloatCase{-1e-300, 1.0, -1.0, 1.0},
                   FloatCase{-5.0, INF, -1.0, INF}, FloatCase{5.0, INF, 0.0, 5.0}}) {
        EXPECT_TRUE(same(floordiv(c.a, c.b), c.q)) << c.a << " // " << c.b << " = " << repr(floordiv(c.a, c.b));
        EXPECT_TRUE(same(mod(c.a, c.b), c.r)) << c.a << " % " << c.b << " = " << repr(mod(c.a, c.b));
    }
    EXPECT_THROW(mod(1.0, 0.0), ZeroDivisionError);
    EXPECT_THROW(floordiv(1.0, -0.0), ZeroDivisionError);
}

TEST(PyStrings, WhiteSpaceAndLineBoundariesArePythons) {
    // The literal is cut after \x escapes because they swallow every hex digit that follows: \x1cb
    // would be one character. U+200B is not white space, so d and e stay together.
    const ustr s = U"a\x1c" U"b\x85" U"c\u2028" U"d\u200b" U"e";
    EXPECT_EQ(split(s), (std::vector<ustr>{U"a", U"b", U"c", U"d\u200be"}));
    EXPECT_EQ(split(U"  a  b  c ", 1), (std::vector<ustr>{U"a", U"b  c "}));
    // Splits are counted from the right. The unsplit rest keeps its leading spaces but loses those
    // next to the cut.
    EXPECT_EQ(rsplit(U"  a  b  c ", 1), (std::vector<ustr>{U"  a  b", U"c"}));
    EXPECT_EQ(split(U"a,,b,", U","), (std::vector<ustr>{U"a", U"", U"b", U""}));
    EXPECT_EQ(rsplit(U"a,,b", U",", 1), (std::vector<ustr>{U"a,", U"b"}));
    // Empty text has no words, yet with an explicit separator it is one empty field.
    EXPECT_EQ(split(U""), std::vector<ustr>{});
    EXPECT_EQ(split(U"", U","), std::vector<ustr>{U""});
    EXPECT_THROW(split(U"a", U""), ValueError);

    // \x1f is white space for split but does not end a line, and \r\n counts as one boundary. The
    // closing U+2029 adds no empty line.
    const ustr lines = U"a\r\nb\rc\x0b" U"d\x1d" U"e\x1e" U"f\x1fg\u2029";
    EXPECT_EQ(splitlines(lines), (std::vector<ustr>{U"a", U"b", U"c", U"d", U"e", U"f\x1fg"}));
    EXPECT_EQ(splitlines(U"a\r\nb\n", true), (std::vector<ustr>{U"a\r\n", U"b\n"}));
    EXPECT_EQ(splitlines(U"\n\n"), (std::vector<ustr>{U"", U""}));
    EXPECT_EQ(splitlines(U""), std::vector<ustr>{});

    EXPECT_EQ(strip(U"\x1c\x85 a b\u3000\u2028"), U"a b");
    EXPECT_EQ(lstrip(U" \ta "), U"a ");
    EXPECT_EQ(rstrip(U" a \u00a0"), U" a");
    // The second argument is a set of characters, so its order does not matter.
    EXPECT_EQ(strip(U"xyaxy", U"yx"), U"a");
    EXPECT_EQ(strip(U"\u200ba\u200b"), U"\u200ba\u200b");
}

TEST(PyStrings, CaseMappingIsFullAndContextual) {
    EXPECT_EQ(lower(U"\u0130"), U"i\u0307");  // two code points, as in Python
    EXPECT_EQ(upper(U"\u00df\u0149\ufb01"), U"SS\u02bcNFI");
    // Capital sigma becomes the final form after a letter at the end of a word; standing alone it
    // becomes the ordinary form.
    EXPECT_EQ(lower(U"\u03a3\u0391\u03a3 \u03a3 \u0391\u03a3."), U"\u03c3\u03b1\u03c2 \u03c3 \u03b1\u03c2.");
    EXPECT_EQ(lower(U"\u0401\u0416\u0418\u0412\u041e\u0419 ABC"), U"\u0451\u0436\u0438\u0432\u043e\u0439 abc");
    EXPECT_EQ(upper(U"\u0451\u0436"), U"\u0401\u0416");
    // The low surrogate comes first so that the two cannot be read as a pair; both must pass
    // through unchanged.
    const ustr lone = ustr(U"A") + char32_t(0xDC00) + char32_t(0xD800) + U"\u0411";
    EXPECT_EQ(lower(lone), ustr(U"a") + char32_t(0xDC00) + char32_t(0xD800) + U"\u0431");
}

TEST(PyStrings, PredicatesNeedOneCharacterAndCasedLetters) {
    struct Pred { const char32_t* s; bool space, alpha, alnum, decimal, digit, numeric, upper, lower; };
    // The number classes nest: an Arabic digit is decimal, digit and numeric, superscript two is
    // not decimal, and one half is numeric alone. The Roman numeral U+216B is upper case without
    // being a letter.
    const Pred cases[] = {
        {U"", false, false, false, false, false, false, false, false},
        {U"\x1c\x1f\x85\u2028\u00a0", true, false, false, false, false, false, false, false},
        {U"\u200b", false, false, false, false, false, false, false, false},
        {U"\u0430\u0411", false, true, true, false, false, false, false, false},
        {U"\u0660\u0661", false, false, true, true, true, true, false, false},
        {U"\u00b2", false, false, true, false, true, true, false, false},
        {U"\u00bd", false, false, true, false, false, true, false, false},
        {U"\u0410\u0411 1", false, false, false, false, false, false, true, false},
        {U"\u0430 1.", false, false, false, false, false, false, false, true},
        {U"\u01c5", false, true, true, false, false, false, false, false},  // title case: neither
        {U"\u216b", false, false, true, false, false, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(to_utf8(c.s));
        EXPECT_EQ(isspace(c.s), c.space);
        EXPECT_EQ(isalpha(c.s), c.alpha);
        EXPECT_EQ(isalnum(c.s), c.alnum);
        EXPECT_EQ(isdecimal(c.s), c.decimal);
        EXPECT_EQ(isdigit(c.s), c.digit);
        EXPECT_EQ(isnumeric(c.s), c.numeric);
        EXPECT_EQ(isupper(c.s), c.upper);
        EXPECT_EQ(islower(c.s), c.lower);
    }
    EXPECT_TRUE(isascii(U""));
    EXPECT_FALSE(isascii(U"a\u0430"));
}

TEST(PyStrings, JoinReplaceCountZfill) {
    EXPECT_EQ(join(U", ", {U"a", U"b", U"c"}), U"a, b, c");
    EXPECT_EQ(join(U"-", {}), U"");
    // An empty pattern matches before each character and at the end, four places in three
    // characters, which agrees with count below.
    EXPECT_EQ(replace(U"abc", U"", U"-"), U"-a-b-c-");
    EXPECT_EQ(replace(U"abc", U"", U"-", 2), U"-a-bc");
    EXPECT_EQ(replace(U"aaaa", U"aa", U"b"), U"bb");
    EXPECT_EQ(replace(U"aaaa", U"a", U"b", 0), U"aaaa");
    EXPECT_EQ(count(U"aaaa", U"aa"), 2u);
    EXPECT_EQ(count(U"abc", U""), 4u);
    EXPECT_EQ(zfill("5.3", 4), "05.3");
    // The width includes the sign, and the zeros go after it.
    EXPECT_EQ(zfill("-5.3", 6), "-005.3");
    EXPECT_EQ(zfill("59.9", 4), "59.9");
}

TEST(PyNumbers, IntAndFloatOfText) {
    struct IntCase { const char32_t* s; int base; std::int64_t v; };
    // Base 0 takes the base from the prefix, so 0x_1f is 31.
    for (auto c : {IntCase{U" -42\n", 10, -42}, IntCase{U"\u0661\u0662\u0663", 10, 123},
                   IntCase{U"\u00a01_000\u2028", 10, 1000}, IntCase{U"0x_1f", 0, 31}, IntCase{U"0_0", 0, 0},
                   IntCase{U"ff", 16, 255}, IntCase{U"0b101", 2, 5}, IntCase{U"Z", 36, 35},
                   IntCase{U"-9223372036854775808", 10, std::numeric_limits<std::int64_t>::min()}})
        EXPECT_EQ(to_int(c.s, c.base), c.v) << to_utf8(c.s);
    // 010 is valid in base 10 and refused in base 0, so that entry alone is read with base 0.
    for (auto s : {U"", U" ", U"1__0", U"_1", U"1_", U"010", U"1.0", U"\u00b2", U"- 1", U"0x", U"12a"})
        EXPECT_THROW(to_int(s, std::u32string_view(s) == U"010" ? 0 : 10), ValueError) << to_utf8(s);
    EXPECT_THROW(to_int(U"9223372036854775808"), OverflowError);
    EXPECT_THROW(to_int(U"1", 37), ValueError);
    EXPECT_EQ(to_int(std::string_view("  17 ")), 17);

    EXPECT_EQ(to_float(U" 1_000.5 "), 1000.5);
    EXPECT_EQ(to_float(U"\u0661.\u0665e1"), 15.0);
    EXPECT_EQ(to_float(U"-Infinity"), -INF);
    // Too large a number becomes infinity, unlike to_int, which throws.
    EXPECT_EQ(to_float(U"1e400"), INF);
    EXPECT_TRUE(same(to_float(U"-0"), -0.0));
    EXPECT_TRUE(std::isnan(to_float(U"nAn")));
    EXPECT_EQ(to_float(std::string_view(".5")), 0.5);
    for (auto s : {U"", U"1_.5", U"1._5", U"e5", U".", U"1e", U"0x10", U"nan(1)", U"infinit", U"1,5"})
        EXPECT_THROW(to_float(s), ValueError) << to_utf8(s);
}

TEST(PySort, StableByKeyAndStableWhenReversed) {
    std::vector<std::pair<int, char>> v{{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}};
    auto key = [](const std::pair<int, char>& p) { return p.first; };
    EXPECT_EQ(sorted_by(v, key), (std::vector<std::pair<int, char>>{{1, 'b'}, {1, 'd'}, {2, 'a'}, {2, 'c'}}));
    // Equal keys keep their input order when reversed too. Flipping the ascending result would put
    // c before a.
    EXPECT_EQ(sorted_by(v, key, true), (std::vector<std::pair<int, char>>{{2, 'a'}, {2, 'c'}, {1, 'b'}, {1, 'd'}}));
}

}  // namespace
}  // namespace slv::py

namespace slv::py {
TEST(PyUniversalLines, TextModeLineEnds) {
    // A line end closes a line and does not open another, so "\r\n" gives one empty line and the
    // last \n of the second case adds none.
    struct Case { ustr in; std::vector<ustr> out; } cases[] = {
        {U"a\nb\r\nc\rd", {U"a", U"b", U"c", U"d"}},
        {U"a\n\nb\n", {U"a", U"", U"b"}},
        {U"a\u2028b\u0085c", {U"a\u2028b\u0085c"}},  // only LF and CR end a line
        {U"", {}},
        {U"\r\n", {U""}},
    };
    for (auto& c : cases) EXPECT_EQ(universal_lines(c.in), c.out);
}
}  // namespace slv::py
