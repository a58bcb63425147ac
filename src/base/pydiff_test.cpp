// Differential test: thousands of random inputs through our Python-compatible
// facilities and through CPython (tools/pydiff.py), answers compared exactly.
//
// Random text is drawn only from characters whose properties and case
// mappings are the same in Unicode 14 (CPython 3.11) and Unicode 15 (ICU 72):
// Latin, Cyrillic, Greek, digits of a few scripts, common punctuation and
// white space.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "base/codepage.h"
#include "base/json.h"
#include "base/py.h"
#include "base/pyref_test.h"
#include "support/support.h"

namespace slv {
namespace {

using P = nlohmann::ordered_json;  // the protocol, read and written by nlohmann only

// Hexadecimal digits carry the double exactly, so no decimal conversion on either side can hide or
// cause a difference. The text has no 0x prefix: 3.0 becomes 1.8p+1.
std::string hexf(double x) {
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, x, std::chars_format::hex);
    return std::string(b, r.ptr);
}

double unhex(const std::string& s) {
    std::string_view v = s;
    bool neg = !v.empty() && v[0] == '-';
    if (neg) v.remove_prefix(1);
    double x = 0;
    if (v == "inf") x = std::numeric_limits<double>::infinity();
    else if (v == "nan") x = std::numeric_limits<double>::quiet_NaN();
    else {
        if (v.substr(0, 2) == "0x") v.remove_prefix(2);
        std::from_chars(v.data(), v.data() + v.size(), x, std::chars_format::hex);
    }
    // Negating at the end also restores -0.0 and -inf.
    return neg ? -x : x;
}

bool same_double(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Sends text as a list of code point numbers. A lone surrogate has no valid UTF-8 form, and
// nlohmann refuses to dump invalid UTF-8, so a plain JSON string could not carry it.
P cps(uview s) {
    // Starting from an array makes empty text [] and not null, which stands for a refused input in
    // some answers.
    P a = P::array();
    for (char32_t c : s) a.push_back(std::uint32_t(c));
    return a;
}

// Keeps the order and any empty strings, so a whole list of results can be compared with one ==.
P words(const std::vector<ustr>& v) {
    P a = P::array();
    for (const auto& w : v) a.push_back(cps(w));
    return a;
}

// UTF-8 with stored lone surrogates in their three-byte form.
ustr decode_pass(const std::string& s) {
    // Expects complete sequences, since continuation bytes are read without a check of the length
    // or of their form. It is applied to strings from our own writer, parser and generator.
    ustr out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length, and its low bits start the value. For D0 B0 the length
        // is 2 and v starts as 0x10; shifting by 6 and adding 0x30 gives U+0430.
        int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t v = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < n; ++k) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(v);
        i += std::size_t(n);
    }
    return out;
}

// Used for the messages of failed checks; the comparisons themselves work on code points.
std::string show(uview s) { return to_utf8(s); }

// Source of random inputs. Every draw advances the one engine, so an added, removed or reordered
// draw changes all inputs generated after it.
class Gen {
public:
    // The constant seed repeats the same inputs on each run with the same standard library, so a
    // failure can be reproduced.
    std::mt19937_64 rng{20261221};

    // Both ends are included, hence the "size - 1" in calls that pick an index. lo must not exceed
    // hi.
    int uni(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

    // Mixes seven kinds of doubles, since uniformly drawn bits would almost never hit a tie or a
    // format boundary. The result can be infinite but is not NaN; callers that need a finite value
    // or a nonzero divisor must sort that out themselves.
    double number() {
        switch (uni(0, 6)) {
            case 0: {
                // Random bits reach all exponents, subnormals included. Infinities and NaNs are
                // drawn again.
                for (;;) {
                    std::uint64_t bits = rng();
                    double d;
                    std::memcpy(&d, &bits, sizeof d);
                    if (std::isfinite(d)) return d;
                }
            }
            case 1: {
                static const double p10[] = {1, 10, 100, 1e3, 1e4, 1e5, 1e6};
                // The numerator and the powers of ten are exact, so the division yields the double
                // nearest to a short decimal: 2675000 / 1e6 is the same double as 2.675.
                return double(uni(-10000000, 10000000)) / p10[uni(0, 6)];
            }
            case 2:  // exact binary halves: true ties for rounding
                // The numerator is odd, so the fraction never reduces to an integer. For example 5
                // / 8 is exactly 0.625, a true tie at two decimals.
                return double(2 * uni(-100000, 100000) + 1) / double(1 << uni(1, 12));
            case 3:
                return std::uniform_real_distribution<double>(1, 10)(rng) * std::pow(10.0, uni(-25, 25)) *
                       (chance(0.5) ? -1 : 1);
            case 4: {  // decimal texts ending in 5, such as 2.675
                // Parsing the text gives the nearest double, which usually lies just beside the
                // decimal tie, so rounding must look at the stored value.
                std::string t = std::to_string(uni(-2000, 2000)) + "." + std::to_string(uni(0, 999)) + "5";
                return std::strtod(t.c_str(), nullptr);
            }
            case 5: {
                // Values at the edges of the formats: both sides of 1e16, where repr turns to an
                // exponent, and 999999.5, which at six digits rounds up to 1e+06 and so changes
                // form after rounding. The infinities come from this list.
                static const double sp[] = {0.0, -0.0, 1e16, 1e15, 9999999999999998.0, 1e-5, 1e-4,
                                            0.1, 5e-324, 1.7976931348623157e308, 9007199254740993.0,
                                            123456789012345678.0, 0.5, 1.5, 2.5, -0.5, 1e22, 1e23, 999999.5,
                                            9.9999995e-5, 99999.95, 0.00009999995, 9999999999999999.0,
                                            0.95, 0.05,
                                            std::numeric_limits<double>::infinity(),
                                            -std::numeric_limits<double>::infinity()};
                return sp[uni(0, int(std::size(sp)) - 1)];
            }
            default:
                return double(uni(-100000, 100000)) / 100.0;
        }
    }

    // Draws one character by weight out of 100: 35 Cyrillic, 15 Latin, 18 from the space list, 8
    // digits, 8 punctuation, 6 Greek and 10 special. Changing one bound shifts the share of its
    // neighbour.
    char32_t ch() {
        // Ends with U+200B and U+180E, which look like spaces but are not white space in Python,
        // so a too generous test for spaces shows up.
        static const std::u32string space = U" \t\n\r\v\f\x1c\x1d\x1e\x1f\x85\xa0\u1680\u2000\u2007\u200a"
                                            U"\u2028\u2029\u202f\u205f\u3000\u200b\u180e";
        static const std::u32string punct = U".,;:!?-\u2014\u00ab\u00bb\"'()_/\\\u2026";
        // Characters with awkward mappings or classes: some grow when their case changes, some are
        // digits of other scripts, some lie beyond U+FFFF. The lone surrogate is added as a number
        // because a literal cannot spell one.
        static const std::u32string special =
            ustr(U"\u0130\u0131\u00df\u0149\ufb01\u01c5\u01c4\u03a3\u03c2\u0301\u00ad\u00b2\u00bd\u216b"
            U"\u0660\u0669\u0966\u096f\uff10\uff19\u00b5\u1e9e\u0345\u0390\U0001F600\U0001D7CE") +
            ustr(1, char32_t(0xD800));
        int k = uni(0, 99);
        if (k < 35) {
            int c = uni(0, 65);
            // The 64 letters from U+0410 to U+044F are contiguous; the capital and small io lie
            // outside that range and are added as 64 and 65.
            return c < 64 ? char32_t(0x410 + c) : (c == 64 ? U'\u0401' : U'\u0451');
        }
        if (k < 50) return char32_t(chance(0.5) ? uni('a', 'z') : uni('A', 'Z'));
        if (k < 68) return space[std::size_t(uni(0, int(space.size()) - 1))];
        if (k < 76) return char32_t(uni('0', '9'));
        if (k < 84) return punct[std::size_t(uni(0, int(punct.size()) - 1))];
        if (k < 90) return char32_t(uni(0x391, 0x3C9));
        return special[std::size_t(uni(0, int(special.size()) - 1))];
    }

    // The length runs from 0 to maxlen inclusive, so empty text is among the inputs.
    ustr text(int maxlen) {
        ustr s;
        int n = uni(0, maxlen);
        for (int i = 0; i < n; ++i) s.push_back(ch());
        return s;
    }

    // Draws from a small pool, so that matches, repeats and valid syntax turn up far more often
    // than with text(). The pool must not be empty unless maxlen is 0.
    ustr pick(uview pool, int maxlen) {
        ustr s;
        int n = uni(0, maxlen);
        for (int i = 0; i < n; ++i) s.push_back(pool[std::size_t(uni(0, int(pool.size()) - 1))]);
        return s;
    }

    // Builds a random JSON value. Each nested call passes depth - 1, and at depth 0 the draw stops
    // at 6, which leaves out arrays and objects, so the recursion ends.
    json::Value value(int depth) {
        int k = uni(0, depth > 0 ? 9 : 6);
        switch (k) {
            case 0: return nullptr;
            case 1: return chance(0.5);
            case 2: {
                // Half of the integers are the two extremes, the smallest signed and the largest
                // unsigned 64-bit value. The products stay near 1e14 at most and cannot overflow.
                switch (uni(0, 3)) {
                    case 0: return std::numeric_limits<std::int64_t>::min();
                    case 1: return std::numeric_limits<std::uint64_t>::max();
                    default: return std::int64_t(uni(-100000, 100000)) * (chance(0.2) ? 1000000007 : 1);
                }
            }
            case 3: return chance(0.05) ? std::numeric_limits<double>::quiet_NaN() : number();
            case 4: case 5: case 6: {
                ustr t = text(12);
                // Replaces surrogates by a control character, so the strings in generated values
                // hold none.
                for (auto& c : t)
                    if (is_surrogate(c)) c = U'\x01';
                // Control characters, quotes and backslashes make the writer use its escapes; DEL
                // sits just past the control range.
                if (chance(0.3)) t += char32_t(uni(0, 0x1f));
                if (chance(0.1)) t += U"\"\\\x7f";
                return to_utf8(t);
            }
            case 7: case 8: {
                json::Value a = json::Value::array();
                int n = uni(0, 4);
                for (int i = 0; i < n; ++i) a.push_back(value(depth - 1));
                return a;
            }
            default: {
                json::Value o = json::Value::object();
                int n = uni(0, 4);
                for (int i = 0; i < n; ++i) {
                    // Short keys from ten characters may repeat or be empty. A repeated key
                    // overwrites the earlier value, so the object can end up with fewer than n
                    // members.
                    ustr key = pick(U"abc\u0430\u0431\u0432 \"\n\U0001F600", 4);
                    o[to_utf8(key)] = value(depth - 1);
                }
                return o;
            }
        }
    }
};

// A JSON value in the protocol's tree form (see tools/pydiff.py).
P tree(const json::Value& v) {
    switch (v.type()) {
        case json::Value::value_t::null: return P::array({"n"});
        case json::Value::value_t::boolean: return P::array({"b", v.get<bool>()});
        // Integers travel as decimal text, which keeps all 64 bits. Signed and unsigned share one
        // tag because Python has a single integer type.
        case json::Value::value_t::number_integer: return P::array({"i", std::to_string(v.get<std::int64_t>())});
        case json::Value::value_t::number_unsigned: return P::array({"i", std::to_string(v.get<std::uint64_t>())});
        // Hex keeps the exact bits and can also express NaN and infinity, which JSON numbers
        // cannot.
        case json::Value::value_t::number_float: return P::array({"f", hexf(v.get<double>())});
        case json::Value::value_t::string: return P::array({"s", cps(decode_pass(v.get<std::string>()))});
        case json::Value::value_t::array: {
            P items = P::array();
            for (const auto& x : v) items.push_back(tree(x));
            return P::array({"l", items});
        }
        default: {
            P items = P::array();
            // Members go out as a list of pairs, so their order takes part in the comparison.
            for (const auto& [k, x] : v.items()) items.push_back(P::array({cps(decode_pass(k)), tree(x)}));
            return P::array({"d", items});
        }
    }
}

// Python's tree against ours; an integer beyond 64 bits is a float here.
bool tree_eq(const P& py, const P& ours) {
    // The first element of each node is its type tag, so 1 and 1.0 do not match even though their
    // values are equal.
    std::string k = py[0].get<std::string>(), o = ours[0].get<std::string>();
    if (k == "i" && o == "f") {
        double want = std::strtod(py[1].get<std::string>().c_str(), nullptr);
        std::string digits = py[1].get<std::string>();
        // The nearest integers outside the 64-bit range, 18446744073709551616 and
        // -9223372036854775809, both take 20 characters with the sign. A shorter integer that
        // became a float is therefore a mismatch.
        bool big = digits.size() > 19;
        return big && same_double(want, unhex(ours[1].get<std::string>()));
    }
    if (k != o) return false;
    // Compared as numbers, because the same double may be spelled with or without 0x.
    if (k == "f") return same_double(unhex(py[1].get<std::string>()), unhex(ours[1].get<std::string>()));
    if (k == "l" || k == "d") {
        // Equal sizes are needed before the loop, which indexes both lists with one counter.
        if (py[1].size() != ours[1].size()) return false;
        for (std::size_t i = 0; i < py[1].size(); ++i) {
            if (k == "l" && !tree_eq(py[1][i], ours[1][i])) return false;
            // Pairs are matched by position: the same members in another order are a mismatch.
            if (k == "d" && (py[1][i][0] != ours[1][i][0] || !tree_eq(py[1][i][1], ours[1][i][1])))
                return false;
        }
        return true;
    }
    // What is left, null, booleans, integers and strings, has one spelling per value and can be
    // compared whole.
    return py == ours;
}

// One pending question for CPython, kept until the whole batch is sent.
struct Check {
    std::string what;
    P req;
    // Runs long after the loop step that made it, so it must hold our result by value and not by
    // reference.
    std::function<bool(const P&)> ok;  // Python's answer matches ours
};

// Each test computes our results, queues a request for each with add, and calls compare once at
// the end; without that call nothing is checked. googletest builds a new fixture for each test, so
// every test starts with the same seed and an empty queue.
class PyDiff : public ::testing::Test {
protected:
    Gen g;
    std::vector<Check> checks;

    void add(std::string what, P req, std::function<bool(const P&)> ok) {
        checks.push_back({std::move(what), std::move(req), std::move(ok)});
    }

    // Runs every request through CPython and fails for each disagreement.
    void compare() {
        // All requests go to one Python run, one per line. dump() without an indent writes no raw
        // line breaks, so a newline inside a string cannot split a request.
        std::string input;
        for (const auto& c : checks) input += c.req.dump() + "\n";
        const std::string script = test::read_text(test::source_dir() / "tools" / "pydiff.py");
        auto answers = test::run_python(script.c_str(), input);
        if (!answers) GTEST_SKIP() << "python3 is not installed: the comparison with CPython is skipped";
        const std::vector<std::string>& lines = *answers;
        // Answers have no identifiers and are matched to requests by position, so a missing or
        // extra line would shift all that follow. The assertion leaves compare at once.
        ASSERT_EQ(lines.size(), checks.size());
        int failures = 0;
        for (std::size_t i = 0; i < checks.size(); ++i) {
            P py = P::parse(lines[i]);
            if (!checks[i].ok(py)) {
                ADD_FAILURE() << checks[i].what << "\n  request " << checks[i].req.dump()
                              << "\n  CPython " << lines[i];
                // One wrong rule can break thousands of checks, so the report stops after 25.
                if (++failures >= 25) break;
            }
        }
    }
};

TEST_F(PyDiff, NumberFormattingAndRounding) {
    for (int i = 0; i < 2500; ++i) {
        double x = g.number();
        std::string h = hexf(x);
        // One count in ten is between 10 and 30, at or beyond the digits a double can hold; the
        // others include negative counts, which round to tens up to ten thousands.
        int n = g.chance(0.1) ? g.uni(10, 30) : g.uni(-4, 9);
        double rounded = py::py_round(x, n);
        add("round(x, n) = " + py::repr(rounded), P::array({"round", h, n}),
            [rounded](const P& a) { return same_double(unhex(a.get<std::string>()), rounded); });
        // Keeps the result inside the 64-bit range, which ends near 9.22e18, and leaves out
        // infinity; otherwise py_round would throw OverflowError.
        if (std::fabs(x) < 9e18) {
            std::int64_t ri = py::py_round(x);
            add("round(x) = " + std::to_string(ri), P::array({"roundi", h}),
                [ri](const P& a) { return a.get<std::int64_t>() == ri; });
        }
        // Up to 60 decimals ask for digits of the exact binary value, well past the 17 that
        // identify a double.
        int fn = g.chance(0.05) ? g.uni(15, 60) : g.uni(0, 8);
        std::string f = py::fixed(x, fn);
        add("fixed = " + f, P::array({"fixed", h, fn}), [f](const P& a) { return a == f; });
        int gp = g.chance(0.1) ? g.uni(18, 40) : g.uni(0, 17);
        std::string gs = py::general(x, gp);
        add("general = " + gs, P::array({"general", h, gp}), [gs](const P& a) { return a == gs; });
        std::string g6 = py::general(x);
        add("general(x) = " + g6, P::array({"g", h}), [g6](const P& a) { return a == g6; });
        int en = g.uni(0, 12);
        std::string e = py::sci(x, en);
        add("sci = " + e, P::array({"sci", h, en}), [e](const P& a) { return a == e; });
        std::string rp = py::repr(x);
        add("repr = " + rp, P::array({"repr", h}), [rp](const P& a) { return a == rp; });
    }
    // Shortest digits over the whole range of exponents.
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t bits = g.rng();
        double x;
        // Equally likely bit patterns spread the samples evenly over the exponents. About one in
        // 2048 is infinite or NaN and is skipped.
        std::memcpy(&x, &bits, sizeof x);
        if (!std::isfinite(x)) continue;
        std::string rp = py::repr(x);
        add("repr = " + rp, P::array({"repr", hexf(x)}), [rp](const P& a) { return a == rp; });
    }
    compare();
}

TEST_F(PyDiff, FloorDivisionAndModulo) {
    for (int i = 0; i < 1500; ++i) {
        double a = g.number(), b = g.number();
        // Also catches -0.0, which compares equal to 0. A zero divisor throws, and nothing here
        // would catch it.
        if (b == 0) b = 3.0;
        // Most infinite dividends are replaced, while a fifth of them stay to cover that case.
        // Infinite divisors are left in.
        if (std::isinf(a) && g.chance(0.8)) a = 7.5;
        auto [q, m] = py::divmod(a, b);
        // The separate functions must agree bit for bit with divmod as well as with CPython.
        double q2 = py::floordiv(a, b), m2 = py::mod(a, b);
        add("float // and % = " + py::repr(q) + " " + py::repr(m), P::array({"fdiv", hexf(a), hexf(b)}),
            [=](const P& r) {
                return same_double(unhex(r[0].get<std::string>()), q) && same_double(q, q2) &&
                       same_double(unhex(r[1].get<std::string>()), m) && same_double(m, m2);
            });
        // The factor takes some dividends up to about 1e12, past the 32-bit range.
        std::int64_t x = std::int64_t(g.uni(-1000000, 1000000)) * (g.chance(0.3) ? 1000003 : 1);
        std::int64_t y = g.uni(-2000, 2000);
        if (y == 0) y = -7;
        std::int64_t iq = py::floordiv(x, y), im = py::mod(x, y);
        add("int // and %", P::array({"idiv", x, y}),
            [=](const P& r) { return r[0].get<std::int64_t>() == iq && r[1].get<std::int64_t>() == im; });
    }
    compare();
}

TEST_F(PyDiff, StringFunctions) {
    for (int i = 0; i < 1500; ++i) {
        ustr s = g.text(24);
        // -1 sets no limit; 0 asks for no split at all.
        int maxsplit = g.chance(0.5) ? -1 : g.uni(0, 3);
        auto w = py::split(s, maxsplit);
        add("split(" + show(s) + ")", P::array({"split", cps(s), maxsplit}),
            [r = words(w)](const P& a) { return a == r; });
        auto rw = py::rsplit(s, maxsplit);
        add("rsplit(" + show(s) + ")", P::array({"rsplit", cps(s), maxsplit}),
            [r = words(rw)](const P& a) { return a == r; });
        // Half of the separators are a character taken from the text itself, so they are sure to
        // occur. The others end in "a" and so are never empty, which split would refuse with
        // ValueError.
        ustr sep = g.chance(0.5) ? ustr(1, s.empty() ? U'a' : s[std::size_t(g.uni(0, int(s.size()) - 1))])
                                 : g.pick(U" a\u0430\n", 2) + U"a";
        add("split(sep)", P::array({"splitsep", cps(s), cps(sep), maxsplit}),
            [r = words(py::split(s, sep, maxsplit))](const P& a) { return a == r; });
        add("rsplit(sep)", P::array({"rsplitsep", cps(s), cps(sep), maxsplit}),
            [r = words(py::rsplit(s, sep, maxsplit))](const P& a) { return a == r; });
        bool keep = g.chance(0.5);
        add("splitlines(" + show(s) + ")", P::array({"splitlines", cps(s), keep}),
            [r = words(py::splitlines(s, keep))](const P& a) { return a == r; });
        add("strip", P::array({"strip", cps(s)}),
            [r = words({py::strip(s), py::lstrip(s), py::rstrip(s)})](const P& a) { return a == r; });
        // May be empty, which tests stripping with an empty set of characters.
        ustr chars = g.pick(U" .,\u0430a\n", 3);
        add("strip(chars)", P::array({"stripc", cps(s), cps(chars)}),
            [r = words({py::strip(s, chars), py::lstrip(s, chars), py::rstrip(s, chars)})](const P& a) {
                return a == r;
            });
        add("lower/upper(" + show(s) + ")", P::array({"case", cps(s)}),
            [r = words({py::lower(s), py::upper(s)})](const P& a) { return a == r; });
        // Short texts of one class, so that the predicates are often true.
        ustr t = g.chance(0.5) ? g.text(3)
                               : g.pick(g.chance(0.5) ? U"\u0430\u0411\u01c5\u00b2\u0660\u216b5 \u0301"
                                                      : U"\u0410\u0411ZQ\u0130\u03a3 \u00a0\u2028",
                                        4);
        // The results are compared as one array, so their order is part of the protocol and must
        // stay in step with the script.
        P preds = P::array({py::isspace(t), py::isalpha(t), py::isalnum(t), py::isdecimal(t), py::isdigit(t),
                            py::isnumeric(t), py::isupper(t), py::islower(t)});
        add("predicates(" + show(t) + ")", P::array({"preds", cps(t)}), [preds](const P& a) { return a == preds; });
        // An empty pattern is favoured because it inserts between characters instead of replacing,
        // and the count then limits the insertions.
        ustr old = g.chance(0.2) ? ustr() : g.pick(U"a\u0430 ", 2);
        int count = g.uni(-1, 3);
        add("replace", P::array({"replace", cps(s), cps(old), cps(U"<>"), count}),
            [r = cps(py::replace(s, old, U"<>", count))](const P& a) { return a == r; });
    }
    compare();
}

TEST_F(PyDiff, NumbersFromText) {
    // Mixes digits of several scripts with signs, underscores, spaces and base letters, so that
    // both valid and refused texts come up.
    const ustr int_pool = U"0123456789_ +-\u0660\u0663\u0966\u096f\uff15 \t\u00a0\u2028xXbBoOaf\u00b2.";
    const ustr float_pool = U"0123456789_ +-.eE\u0660\u0663\u0966 \u00a0";
    // These fixed texts take the first rounds of the loop, before random ones begin. The array
    // hides the words() function inside this test.
    static const char32_t* words[] = {U"inf", U"-Infinity", U"nan", U" +NaN ", U"iNF", U"infinit", U"1e500",
                                      U"-1e-500", U"0x10", U"1_000.000_1", U"١٢٫٥"};
    for (int i = 0; i < 2500; ++i) {
        ustr s = g.pick(int_pool, 8);
        int base = g.chance(0.6) ? 10 : (g.chance(0.5) ? 0 : 16);
        P mine;
        try {
            // At most eight characters in base 16 or less cannot exceed 64 bits, so ValueError is
            // the one refusal to expect. It is recorded as null, and CPython must refuse the same
            // text.
            mine = std::to_string(py::to_int(s, base));
        } catch (const py::ValueError&) {
            mine = nullptr;
        }
        add("int(" + show(s) + ", " + std::to_string(base) + ")", P::array({"int", cps(s), base}),
            [mine](const P& a) { return a == mine; });
        ustr f = i < int(std::size(words)) ? ustr(words[i]) : g.pick(float_pool, 9);
        P fm;
        try {
            fm = hexf(py::to_float(f));
        } catch (const py::ValueError&) {
            fm = nullptr;
        }
        add("float(" + show(f) + ")", P::array({"float", cps(f)}), [fm](const P& a) {
            // A refusal on one side must be a refusal on both. Null has to be handled first,
            // because unhex needs a string.
            if (a.is_null() || fm.is_null()) return a == fm;
            return same_double(unhex(a.get<std::string>()), unhex(fm.get<std::string>()));
        });
    }
    compare();
}

TEST_F(PyDiff, JsonWriteAndRead) {
    for (int i = 0; i < 1200; ++i) {
        json::Value v = g.value(4);
        json::DumpOptions ascii;
        ascii.ensure_ascii = true;
        json::DumpOptions sorted;
        // An indent of 0 still breaks lines in Python, unlike the compact form.
        sorted.indent = 0;
        sorted.sort_keys = true;
        std::string compact = json::dumps(v);
        // Four layouts of the same value: compact, indented by 2, ASCII only, and sorted keys with
        // indent 0. One request covers them all, so their order must match the answer's.
        P mine = P::array({cps(decode_pass(compact)), cps(decode_pass(json::dumps(v, 2))),
                           cps(decode_pass(json::dumps(v, ascii))), cps(decode_pass(json::dumps(v, sorted)))});
        add("dumps " + compact, P::array({"dumps", tree(v)}), [mine](const P& a) { return a == mine; });

        // Reading: our own output, now and then damaged.
        std::string doc = compact;
        // A quarter of the documents get no damage, so valid input is read as well.
        int damage = g.uni(0, 3);
        // Cutting at position 0 can empty the text, and then there is no position left to draw.
        for (int d = 0; d < damage && !doc.empty(); ++d) {
            // Mostly characters that mean something in JSON, so damage often gives nearly valid
            // text. The last two bytes break the UTF-8.
            static const std::string junk = "{}[],:\"\\ \t\n0123456789eE.+-ntfrulsNIy\x01\x7f\xd0\xff";
            std::size_t at = std::size_t(g.uni(0, int(doc.size()) - 1));
            switch (g.uni(0, 4)) {
                case 0: doc.erase(at, 1); break;
                case 1: doc.insert(at, 1, junk[std::size_t(g.uni(0, int(junk.size()) - 1))]); break;
                case 2: doc[at] = junk[std::size_t(g.uni(0, int(junk.size()) - 1))]; break;
                case 3: doc.resize(at); break;
                default: doc.insert(0, "\xEF\xBB\xBF"); break;
            }
        }
        if (g.chance(0.1)) doc = "  " + doc + " \r\n";
        // Sent as byte values, since a damaged document may not be valid UTF-8 and could not go
        // into a JSON string.
        P bytes = P::array();
        for (unsigned char c : doc) bytes.push_back(int(c));
        P parsed;
        try {
            parsed = tree(json::parse(doc));
        } catch (const json::JsonError&) {
            parsed = nullptr;
        }
        add("parse " + doc, P::array({"loads", bytes}), [parsed](const P& a) {
            // Only the fact of refusal is compared, not the message or the position.
            if (a.is_null() || parsed.is_null()) return a.is_null() == parsed.is_null();
            return tree_eq(a, parsed);
        });
    }
    compare();
}

TEST_F(PyDiff, CodePages) {
    // Some pages appear under two names, such as cp1251 and windows-1251, so aliases are covered
    // too.
    static const char* names[] = {"cp437", "cp737", "cp775", "cp850", "cp852", "cp855", "cp857", "cp858",
                                  "cp860", "cp861", "cp862", "cp863", "cp865", "cp866", "cp869", "cp1250",
                                  "cp1251", "cp1252", "cp1253", "cp1254", "cp1255", "cp1256", "cp1257",
                                  "cp1258", "windows-1251", "windows-1252", "koi8-r", "koi8-u", "iso-8859-2",
                                  "iso-8859-5", "iso-8859-15", "latin-1", "ascii", "mac-cyrillic"};
    // Letters, symbols and controls that some pages have and others lack, plus a lone surrogate
    // and an emoji, so strict encoding both succeeds and fails.
    const ustr pool = ustr(1, char32_t(0xD800)) + U"\u0410\u042f\u0430\u044f\u0401\u0451\u00e9\u00fc\u00df\u00b5\u03bc\u20ac\u2500\u2563"
                      U"\u00a0\u001a\u007f\u0098\u00ff\u2116\U0001F600aZ0 ";
    for (const char* name : names) {
        P strict = P::array(), lossy = P::array();
        ustr all;
        // Tries all 256 single bytes, so the whole decoding table of each page is compared. A byte
        // without a mapping is recorded as -1.
        for (int b = 0; b < 256; ++b) {
            std::string one(1, char(b));
            try {
                char32_t c = codepage::decode(one, name)[0];
                strict.push_back(std::int64_t(c));
                // Gathers the characters the page can decode, to be encoded back below.
                all.push_back(c);
            } catch (const UnicodeError&) {
                strict.push_back(-1);
            }
            lossy.push_back(std::int64_t(codepage::decode_lossy(one, name)[0]));
        }
        add(std::string("decode ") + name, P::array({"cpdec", name}), [strict, lossy](const P& a) {
            // The lossy result has no answer of its own in the protocol. It is derived from the
            // strict one: U+FFFD where CPython has no mapping, the same character elsewhere.
            for (std::size_t b = 0; b < 256; ++b)
                if (a[b] != strict[b] || lossy[b] != (a[b] == -1 ? 0xFFFD : a[b].get<std::int64_t>()))
                    return false;
            return true;
        });
        for (int i = 0; i < 40; ++i) {
            // The first round encodes every character the page decoded, the others short random
            // texts.
            ustr t = i == 0 ? all : g.pick(pool, 6);
            P s;
            try {
                std::string e = codepage::encode(t, name);
                s = P::array();
                for (unsigned char c : e) s.push_back(int(c));
            } catch (const UnicodeError&) {
                s = nullptr;
            }
            P l = P::array();
            // Runs even when strict encoding refused the text, since replacing what does not fit
            // is the point of the lossy form.
            for (unsigned char c : codepage::encode_lossy(t, name)) l.push_back(int(c));
            // The answer is a pair, strict bytes or null first, then the lossy bytes.
            add(std::string("encode ") + name + " " + show(t), P::array({"cpenc", name, cps(t)}),
                [s, l](const P& a) { return a[0] == s && a[1] == l; });
        }
    }
    compare();
}

}  // namespace
}  // namespace slv
