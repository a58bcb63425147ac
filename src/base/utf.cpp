/*
 * Converts text between UTF-8, UTF-16 and strings of one element per code point. The public
 * functions are mostly thin wrappers that pick a mode or byte order for the shared helpers. UTF-8
 * is handled one code point at a time in both directions, and the mode decides whether bad input
 * throws, is replaced, or is dropped or passed on.
 */
#include "base/utf.h"

namespace slv {

namespace {

// Decodes one code point at s[i]; returns the length consumed, or 0 with
// `bad` set to the length of the maximal invalid subpart (at least 1).
size_t decode_one(std::string_view s, size_t i, char32_t& cp, size_t& bad) {
    auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    size_t n = s.size() - i;
    if (c < 0x80) { cp = c; return 1; }
    size_t len;
    // `lo` and `hi` bound the second byte alone. Narrowing them refuses overlong forms after E0
    // and F0 and values above 0x10FFFF after F4; leads C0 and C1 could only be overlong and fall
    // to the last branch.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3; cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no encoded surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4; cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else { bad = 1; return 0; }
    for (size_t k = 1; k < len; ++k) {
        // The text ends inside the sequence: a final E2 82 stops at k = 2, so both bytes count as
        // one bad part.
        if (k >= n) { bad = k; return 0; }
        unsigned char d = b(i + k);
        unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (d < l || d > h) { bad = k; return 0; }
        // E2 82 AC grows from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (d & 0x3F);
    }
    return len;
}

enum class Bad { strict, replace, ignore };

ustr decode(std::string_view s, Bad mode) {
    ustr out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp;
        size_t bad = 0;
        size_t len = decode_one(s, i, cp, bad);
        if (len) { out.push_back(cp); i += len; continue; }
        if (mode == Bad::strict)
            throw UnicodeError("invalid UTF-8 at byte " + std::to_string(i));
        if (mode == Bad::replace) out.push_back(0xFFFD);
        // `bad` leaves out the byte that broke the sequence, so that byte is tried again as a
        // start. It is at least 1, which keeps the loop moving.
        i += bad;
    }
    return out;
}

enum class Surr { replace, strict, pass };

void put(std::string& out, char32_t c) {
    if (c < 0x80) out += char(c);
    else if (c < 0x800) { out += char(0xC0 | (c >> 6)); out += char(0x80 | (c & 0x3F)); }
    else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12)); out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18)); out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F)); out += char(0x80 | (c & 0x3F));
    }
}

std::string encode(uview s, Surr mode) {
    std::string out;
    out.reserve(s.size() * 2);
    for (char32_t c : s) {
        // Done before the surrogate test and whatever the mode, so even strict encoding replaces
        // such a value and does not throw.
        if (c > 0x10FFFF) c = 0xFFFD;
        if (is_surrogate(c)) {
            if (mode == Surr::strict) throw UnicodeError("lone surrogate in text");
            if (mode == Surr::replace) { out += '?'; continue; }
        }
        // In pass mode surrogates get here too and take the three-byte branch: 0xD800 becomes ED
        // A0 80.
        put(out, c);
    }
    return out;
}

ustr from_units(const char16_t* u, size_t n) {
    ustr out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        char32_t c = u[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            out.push_back(0x10000 + ((c - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
            ++i;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

ustr from_bytes16(std::string_view b, bool le) {
    std::u16string units;
    units.reserve(b.size() / 2);
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        // Through unsigned char, since a negative char would spread its sign bits over the other
        // half of the unit.
        auto x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
        units.push_back(le ? char16_t(x | (y << 8)) : char16_t((x << 8) | y));
    }
    ustr out = from_units(units.data(), units.size());
    if (b.size() % 2) out.push_back(0xFFFD);
    return out;
}

}  // namespace

ustr from_utf8(std::string_view s) { return decode(s, Bad::strict); }
ustr from_utf8_lossy(std::string_view s) { return decode(s, Bad::replace); }
ustr from_utf8_ignore(std::string_view s) { return decode(s, Bad::ignore); }
std::string to_utf8(uview s) { return encode(s, Surr::replace); }
std::string to_utf8_strict(uview s) { return encode(s, Surr::strict); }
std::string to_utf8_surrogatepass(uview s) { return encode(s, Surr::pass); }
std::string to_utf8(char32_t c) { return encode(uview(&c, 1), Surr::replace); }

ustr from_utf16(std::u16string_view s) { return from_units(s.data(), s.size()); }
ustr from_utf16le(std::string_view bytes) { return from_bytes16(bytes, true); }
ustr from_utf16be(std::string_view bytes) { return from_bytes16(bytes, false); }

std::u16string to_utf16(uview s) {
    std::u16string out;
    out.reserve(s.size());
    for (char32_t c : s) {
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // The reverse of from_units: 0x1F600 leaves 0xF600, whose top ten bits give D83D and
            // low ten DE00.
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c > 0x10FFFF ? 0xFFFD : c));
        }
    }
    return out;
}

}  // namespace slv
