/*
 * Sorts code points into Python's character classes, with ICU supplying the Unicode data. The
 * basic letter, digit and case tests settle ASCII by comparison and ask ICU about the rest; the
 * combined classes are built from them. ranges turns a predicate into a table of intervals and
 * keeps it.
 */
#include "base/uchar.h"

#include <map>
#include <mutex>

#include <unicode/uchar.h>

namespace slv::uchar {

bool isspace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
        // Python counts 0x1C to 0x1F as space, although Unicode's White_Space property leaves them
        // out.
        case 0x1C: case 0x1D: case 0x1E: case 0x1F: case 0x20:
        case 0x85: case 0xA0: case 0x1680:
        case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

bool isalpha(char32_t c) {
    // Setting bit 0x20 folds capitals onto small letters: 'A' 0x41 becomes 0x61. The neighbours
    // stay outside, as '@' gives 0x60 and '[' gives 0x7B.
    if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    switch (u_charType(UChar32(c))) {
        case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
        case U_MODIFIER_LETTER: case U_OTHER_LETTER:
            return true;
        default:
            return false;
    }
}

bool isdecimal(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return u_charType(UChar32(c)) == U_DECIMAL_DIGIT_NUMBER;
}

namespace {
int numeric_type(char32_t c) { return u_getIntPropertyValue(UChar32(c), UCHAR_NUMERIC_TYPE); }
}  // namespace

bool isdigit(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    int t = numeric_type(c);
    // Superscript two (U+00B2) has type digit and passes here though isdecimal refuses it; one
    // half (U+00BD) is only numeric.
    return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}

bool isnumeric(char32_t c) {
    if (c < 0x80) return c >= '0' && c <= '9';
    return numeric_type(c) != U_NT_NONE;
}

bool isalnum(char32_t c) { return isalpha(c) || isnumeric(c); }

bool isupper(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z';
    return u_hasBinaryProperty(UChar32(c), UCHAR_UPPERCASE);
}

bool islower(char32_t c) {
    if (c < 0x80) return c >= 'a' && c <= 'z';
    return u_hasBinaryProperty(UChar32(c), UCHAR_LOWERCASE);
}

bool istitle(char32_t c) { return c >= 0x80 && u_charType(UChar32(c)) == U_TITLECASE_LETTER; }

bool iscased(char32_t c) { return isupper(c) || islower(c) || istitle(c); }

bool isword(char32_t c) { return c == '_' || isalnum(c); }

bool is_linebreak(char32_t c) {
    switch (c) {
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x1C: case 0x1D: case 0x1E:
        case 0x85: case 0x2028: case 0x2029:
            return true;
        default:
            return false;
    }
}

int decimal_value(char32_t c) {
    if (!isdecimal(c)) return -1;
    return u_charDigitValue(UChar32(c));
}

// The lock is held during the scan, so a second caller waits, and `pred` must not call ranges
// itself. The returned reference stays good because std::map does not move its entries and none is
// erased.
const Ranges& ranges(bool (*pred)(char32_t)) {
    static std::mutex mu;
    static std::map<bool (*)(char32_t), Ranges> cache;
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(pred);
    if (it != cache.end()) return it->second;
    Ranges r;
    bool in = false;
    char32_t start = 0;
    // Runs one step past 0x10FFFF so that a range still open there is closed. For isdecimal the
    // first range opens at 0x30 and closes when 0x3A fails, giving 0x30 to 0x39.
    for (char32_t c = 0; c <= 0x110000; ++c) {
        bool p = c < 0x110000 && pred(c);
        if (p && !in) { start = c; in = true; }
        if (!p && in) { r.emplace_back(start, c - 1); in = false; }
    }
    return cache.emplace(pred, std::move(r)).first->second;
}

}  // namespace slv::uchar
