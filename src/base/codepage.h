#pragma once
// Single- and multi-byte code pages through ICU's converters: decoding and
// encoding by name ("windows-1251", "cp1251", "cp866", "koi8-r", "cp437",
// "latin-1", ...) or by Windows code-page number (1251, 866, 20866, ...).
// Strict forms throw slv::UnicodeError on the first byte or character the
// page does not define; lossy forms behave as Python's "replace" handler
// (U+FFFD when decoding, "?" when encoding). No best-fit mappings are used.
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/utf.h"

namespace slv::codepage {

// A code page that ICU does not know (Python's LookupError).
class UnknownCodepage : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "LookupError"; }
};

// Whether the name or number names a code page we can convert.
bool known(std::string_view name);
bool known(int windows_codepage);

// The name ICU uses for a Windows code-page number ("cp1251" for 1251,
// "koi8-r" for 20866); throws UnknownCodepage.
std::string name_of(int windows_codepage);

ustr decode(std::string_view bytes, std::string_view name);
ustr decode(std::string_view bytes, int windows_codepage);
ustr decode_lossy(std::string_view bytes, std::string_view name);
ustr decode_lossy(std::string_view bytes, int windows_codepage);

std::string encode(uview text, std::string_view name);
std::string encode(uview text, int windows_codepage);
std::string encode_lossy(uview text, std::string_view name);
std::string encode_lossy(uview text, int windows_codepage);

}  // namespace slv::codepage
