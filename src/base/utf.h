#pragma once
// UTF-8 / UTF-16 / UTF-32 conversions. Inside the system text is ustr: one
// element per code point, lone surrogates allowed.
#include <string>
#include <string_view>

#include "base/errors.h"

namespace slv {

using ustr = std::u32string;
using uview = std::u32string_view;

class UnicodeError : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "UnicodeError"; }
};

// Strict: invalid UTF-8 (including encoded surrogates) throws UnicodeError.
ustr from_utf8(std::string_view s);
// Lossy: each maximal invalid subpart becomes one U+FFFD (Python's "replace").
ustr from_utf8_lossy(std::string_view s);
// Dropping: invalid bytes are left out (Python's "ignore").
ustr from_utf8_ignore(std::string_view s);
// Lone surrogates are encoded as "?" (Python's "replace" on encoding).
std::string to_utf8(uview s);
// Lone surrogates throw UnicodeError.
std::string to_utf8_strict(uview s);
// Lone surrogates are written as their three-byte forms ("surrogatepass").
std::string to_utf8_surrogatepass(uview s);
std::string to_utf8(char32_t c);

// UTF-16 code units to code points: pairs join, lone surrogates pass through.
ustr from_utf16(std::u16string_view s);
// Little- or big-endian bytes; an odd trailing byte becomes U+FFFD.
ustr from_utf16le(std::string_view bytes);
ustr from_utf16be(std::string_view bytes);
// Code points to UTF-16; lone surrogates pass through as single units.
std::u16string to_utf16(uview s);

inline bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Shorthand for converting UTF-8 literals and edge strings.
inline ustr U(std::string_view s) { return from_utf8(s); }

}  // namespace slv
