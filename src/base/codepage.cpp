/*
 * Converts between bytes and code points by one of two routes. The public overloads turn a number
 * into a name with `name_of`, then `decode_with` or `encode_with` opens a fresh ICU converter for
 * the call. If `table_of` finds a single-byte page, the work is done with a corrected 256-entry
 * table, kept for the life of the process behind a mutex. Otherwise ICU converts, with callbacks
 * that stop at bad input or substitute for it. An unknown page throws `UnknownCodepage`, and
 * strict conversion throws `UnicodeError`.
 */
#include "base/codepage.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

namespace slv::codepage {

namespace {

struct Closer {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Conv = std::unique_ptr<UConverter, Closer>;

// ICU also answers for an empty name (the default converter); we do not.
Conv open(std::string_view name) {
    if (name.empty()) throw UnknownCodepage("unknown encoding: ");
    std::string n(name);
    UErrorCode err = U_ZERO_ERROR;
    Conv c(ucnv_open(n.c_str(), &err));
    if (U_FAILURE(err) || !c) throw UnknownCodepage("unknown encoding: " + n);
    // With fallbacks off, a character that has just a one-way approximate mapping counts as
    // missing when encoding, private-use characters aside.
    ucnv_setFallback(c.get(), false);
    return c;
}

std::string hex_byte(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", b);
    return buf;
}

void to_u_replace(const void*, UConverterToUnicodeArgs* args, const char*, int32_t,
                  UConverterCallbackReason reason, UErrorCode* err) {
    // Reasons beyond UCNV_IRREGULAR announce a reset, close or clone of the converter, when there
    // is nothing to substitute. For the others, clearing `err` tells ICU to carry on after the
    // replacement.
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    const UChar sub = 0xFFFD;
    ucnv_cbToUWriteUChars(args, &sub, 1, 0, err);
}

void from_u_replace(const void*, UConverterFromUnicodeArgs* args, const UChar*, int32_t,
                    UChar32, UConverterCallbackReason reason, UErrorCode* err) {
    // Same protocol as in `to_u_replace`. ICU reports a surrogate pair as one character, so it
    // yields one "?".
    if (reason > UCNV_IRREGULAR) return;
    *err = U_ZERO_ERROR;
    ucnv_cbFromUWriteBytes(args, "?", 1, 0, err);
}

// Single-byte pages are converted through a table read once from ICU and
// brought into line with Python's codecs, which the stored files were
// written with: ICU's IBM pages rotate 0x1A, 0x1C and 0x7F (an IBM PC
// convention), its Windows pages give C1 controls for the undefined bytes,
// and a few bytes map to a look-alike. Encoding is the exact inverse of the
// table, as in Python, so no best-fit mapping can creep in.
constexpr char32_t NONE = 0xFFFFFFFF;

// `dec` maps a byte to its character, or to NONE if undefined; `enc` is built from it after the
// corrections.
struct Table {
    std::string name;
    char32_t dec[256];
    std::unordered_map<char32_t, unsigned char> enc;
};

// Finds the page number in the name ICU lists under a given standard: "windows-1251" with the
// prefix "windows-" runs through 1, 12, 125 to 1251. No such name, another prefix or a non-digit
// after it gives 0, which matches no correction in `build_table`.
int standard_number(const char* canonical, const char* standard, const char* prefix) {
    UErrorCode err = U_ZERO_ERROR;
    const char* s = ucnv_getStandardName(canonical, standard, &err);
    if (U_FAILURE(err) || !s) return 0;
    std::string_view v(s), p(prefix);
    if (v.substr(0, p.size()) != p) return 0;
    int n = 0;
    for (char ch : v.substr(p.size())) {
        if (ch < '0' || ch > '9') return 0;
        n = n * 10 + (ch - '0');
    }
    return n;
}

std::unique_ptr<Table> build_table(UConverter* c) {
    auto t = std::make_unique<Table>();
    UErrorCode err = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(c, &err);
    t->name = canonical ? canonical : "";
    // Undefined bytes must fail here, since ICU's default callback would put a substitute
    // character into the table.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    for (int b = 0; b < 256; ++b) {
        char in = char(b);
        const char* src = &in;
        UChar out[4];
        UChar* dst = out;
        // ICU functions return at once if `err` already holds a failure, so one undefined byte
        // would spoil all later ones. The reset likewise keeps state from passing between bytes.
        err = U_ZERO_ERROR;
        ucnv_reset(c);
        ucnv_toUnicode(c, &dst, out + 4, &src, &in + 1, nullptr, true, &err);
        ustr u = from_utf16(std::u16string_view(reinterpret_cast<char16_t*>(out), std::size_t(dst - out)));
        t->dec[b] = U_SUCCESS(err) && u.size() == 1 ? u[0] : NONE;
    }
    ucnv_reset(c);
    char32_t* d = t->dec;
    if (d[0x1A] == 0x1C && d[0x1C] == 0x7F && d[0x7F] == 0x1A) d[0x1A] = 0x1A, d[0x1C] = 0x1C, d[0x7F] = 0x7F;
    int win = standard_number(t->name.c_str(), "WINDOWS", "windows-");
    if (win >= 1250 && win <= 1258)
        for (int b = 0x80; b < 0xA0; ++b)
            if (d[b] == char32_t(b)) d[b] = NONE;
    int ibm = standard_number(t->name.c_str(), "IBM", "ibm-");
    // These bytes get the character Python uses: 0xE6 in page 437 becomes the micro sign U+00B5,
    // not the Greek letter U+03BC. This must precede the filling of `enc`, or encoding would not
    // match.
    switch (ibm) {
        case 437: case 860: case 861: case 862: case 863: case 865: d[0xE6] = 0xB5; break;
        case 852: d[0xAA] = 0xAC; break;
        case 869: d[0x88] = 0xB7; d[0xEF] = 0x384; break;
        default: break;
    }
    if (win == 1253) d[0xAA] = NONE;
    // Runs downwards so that, if two bytes decode to the same character, the lower one is stored
    // last and wins.
    for (int b = 255; b >= 0; --b)
        if (d[b] != NONE) t->enc[d[b]] = static_cast<unsigned char>(b);
    return t;
}

// The table of a single-byte page, or null for other converters.
const Table* table_of(UConverter* c) {
    UConverterType type = ucnv_getType(c);
    if (type != UCNV_SBCS && type != UCNV_LATIN_1 && type != UCNV_US_ASCII) return nullptr;
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<Table>> cache;
    UErrorCode err = U_ZERO_ERROR;
    const char* canonical = ucnv_getName(c, &err);
    std::string key = canonical ? canonical : "";
    // The lock also covers building, so threads asking for the same page build it once. Entries
    // are never erased and the tables sit behind unique_ptr, so the returned pointer stays valid
    // after the lock is released.
    std::lock_guard<std::mutex> lock(mu);
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(key, build_table(c)).first;
    return it->second.get();
}

UnicodeError decode_error(std::string_view name, unsigned char b, std::size_t pos) {
    return UnicodeError("'" + std::string(name) + "' codec can't decode byte " + hex_byte(b) +
                        " in position " + std::to_string(pos) + ": character maps to <undefined>");
}

ustr decode_with(std::string_view bytes, std::string_view name, bool lossy) {
    Conv c = open(name);
    if (const Table* t = table_of(c.get())) {
        ustr out(bytes.size(), U'\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            char32_t u = t->dec[b];
            if (u == NONE) {
                if (!lossy) throw decode_error(name, b, i);
                u = 0xFFFD;
            }
            out[i] = u;
        }
        return out;
    }
    UErrorCode err = U_ZERO_ERROR;
    if (lossy)
        ucnv_setToUCallBack(c.get(), to_u_replace, nullptr, nullptr, nullptr, &err);
    else
        ucnv_setToUCallBack(c.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::u16string out(bytes.size() + 16, u'\0');
    const char* src = bytes.data();
    const char* end = src + bytes.size();
    UChar* base = reinterpret_cast<UChar*>(out.data());
    UChar* dst = base;
    for (;;) {
        err = U_ZERO_ERROR;
        // The flush flag declares the input complete, so a sequence cut off at the end is an
        // error, not something held back for more bytes.
        ucnv_toUnicode(c.get(), &dst, base + out.size(), &src, end, nullptr, true, &err);
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        // On overflow ICU has advanced `src` and `dst` and keeps the surplus in the converter, so
        // the next round continues from there. Resizing may move the buffer, hence the saved
        // offset and the new `base`.
        std::size_t used = std::size_t(dst - base);
        out.resize(out.size() * 2);
        base = reinterpret_cast<UChar*>(out.data());
        dst = base + used;
    }
    if (U_FAILURE(err)) {
        char bad[32];
        int8_t len = sizeof bad;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidChars(c.get(), bad, &len, &e2);
        if (U_FAILURE(e2)) len = 0;
        // ICU stops with `src` behind the bad bytes, so their count is taken off: for "a\xff" in
        // UTF-8, 2 - 1 gives position 1.
        std::size_t pos = std::size_t(src - bytes.data()) - std::size_t(len > 0 ? len : 0);
        throw decode_error(name, len > 0 ? static_cast<unsigned char>(bad[0]) : 0, pos);
    }
    out.resize(std::size_t(dst - base));
    return from_utf16(out);
}

// Converts a run without surrogates; returns false (strict) at the first
// character the page lacks, with its index in the run.
bool encode_run(UConverter* c, std::u16string_view run, std::string& out, std::size_t& bad_index) {
    std::string buf(run.size() * 4 + 16, '\0');
    const UChar* src = reinterpret_cast<const UChar*>(run.data());
    const UChar* start = src;
    const UChar* end = src + run.size();
    char* base = buf.data();
    char* dst = base;
    UErrorCode err;
    for (;;) {
        err = U_ZERO_ERROR;
        ucnv_fromUnicode(c, &dst, base + buf.size(), &src, end, nullptr, true, &err);
        if (err != U_BUFFER_OVERFLOW_ERROR) break;
        std::size_t used = std::size_t(dst - base);
        buf.resize(buf.size() * 2);
        base = buf.data();
        dst = base + used;
    }
    out.append(base, dst);
    if (U_FAILURE(err)) {
        UChar bad[8];
        int8_t len = 8;
        UErrorCode e2 = U_ZERO_ERROR;
        ucnv_getInvalidUChars(c, bad, &len, &e2);
        // `src` is past the character that failed. For "ab" and an unmappable surrogate pair, 4 -
        // 2 gives index 2; if ICU cannot tell the length, one unit is assumed.
        bad_index = std::size_t(src - start) - std::size_t(U_SUCCESS(e2) && len > 0 ? len : 1);
        ucnv_reset(c);
        return false;
    }
    return true;
}

std::string encode_with(uview text, std::string_view name, bool lossy) {
    Conv c = open(name);
    UErrorCode err = U_ZERO_ERROR;
    if (lossy)
        ucnv_setFromUCallBack(c.get(), from_u_replace, nullptr, nullptr, nullptr, &err);
    else
        ucnv_setFromUCallBack(c.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    std::string out;
    out.reserve(text.size());
    auto fail = [&](std::size_t pos) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(text[pos]));
        // Characters above U+FFFF overwrite the short form with eight digits, as in \U0001f600.
        if (text[pos] >= 0x10000) std::snprintf(buf, sizeof buf, "\\U%08x", unsigned(text[pos]));
        return UnicodeError("'" + std::string(name) + "' codec can't encode character '" + buf +
                            "' in position " + std::to_string(pos) + ": character maps to <undefined>");
    };
    if (const Table* t = table_of(c.get())) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            auto it = t->enc.find(text[i]);
            if (it != t->enc.end())
                out.push_back(char(it->second));
            else if (lossy)
                out.push_back('?');
            else
                throw fail(i);
        }
        return out;
    }
    // Lone surrogates are handled here: in UTF-16 two of them could pair up.
    std::size_t i = 0;
    while (i < text.size()) {
        if (is_surrogate(text[i])) {
            if (!lossy) throw fail(i);
            out.push_back('?');
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !is_surrogate(text[j])) ++j;
        std::u16string run = to_utf16(text.substr(i, j - i));
        std::size_t bad = 0;
        if (!encode_run(c.get(), run, out, bad)) {
            // Map the UTF-16 index back to a code-point index.
            std::size_t pos = i, units = 0;
            while (units < bad) units += text[pos++] >= 0x10000 ? 2 : 1;
            // If the third character of "a", U+1F600, "é" fails, `bad` is 3: the first takes one
            // unit and the second two, so `pos` ends at 2.
            throw fail(pos);
        }
        i = j;
    }
    return out;
}

}  // namespace

std::string name_of(int cp) {
    switch (cp) {
        case 20866: return "koi8-r";
        case 21866: return "koi8-u";
        case 28591: return "iso-8859-1";
        case 28595: return "iso-8859-5";
        case 65001: return "utf-8";
        case 1200: return "utf-16le";
        case 1201: return "utf-16be";
        default: break;
    }
    // Zero and negative numbers are refused before a name such as "cp-1" is built. Numbers outside
    // the switch are tried as "cp" plus the number, and ICU decides.
    if (cp <= 0) throw UnknownCodepage("unknown code page " + std::to_string(cp));
    std::string n = "cp" + std::to_string(cp);
    if (!known(n)) throw UnknownCodepage("unknown code page " + std::to_string(cp));
    return n;
}

bool known(std::string_view name) {
    try {
        open(name);
        return true;
    } catch (const UnknownCodepage&) {
        return false;
    }
}

// Numbers listed in the switch of `name_of` count as known without asking ICU; the rest go through
// `known(name)`.
bool known(int cp) {
    try {
        name_of(cp);
        return true;
    } catch (const UnknownCodepage&) {
        return false;
    }
}

ustr decode(std::string_view bytes, std::string_view name) { return decode_with(bytes, name, false); }
// The number is resolved first, so an unknown one throws even for empty input, and later errors
// quote the name, "cp1251", not 1251.
ustr decode(std::string_view bytes, int cp) { return decode_with(bytes, name_of(cp), false); }
ustr decode_lossy(std::string_view bytes, std::string_view name) { return decode_with(bytes, name, true); }
ustr decode_lossy(std::string_view bytes, int cp) { return decode_with(bytes, name_of(cp), true); }

std::string encode(uview text, std::string_view name) { return encode_with(text, name, false); }
std::string encode(uview text, int cp) { return encode_with(text, name_of(cp), false); }
std::string encode_lossy(uview text, std::string_view name) { return encode_with(text, name, true); }
std::string encode_lossy(uview text, int cp) { return encode_with(text, name_of(cp), true); }

}  // namespace slv::codepage
