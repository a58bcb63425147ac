#pragma once
// UTF-8 text to and from the wide strings of the Windows calls. Included by
// the Windows sources only.
#include <string>
#include <string_view>

#include "base/utf.h"

namespace slv::os::win {

// Invalid UTF-8 becomes U+FFFD: a name that cannot be written is not found.
inline std::wstring wide(std::string_view s) {
    std::u16string u = to_utf16(from_utf8_lossy(s));
    return std::wstring(u.begin(), u.end());
}

inline std::string narrow(const wchar_t* s, size_t n) {
    return to_utf8(from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n)));
}

inline std::string narrow(const std::wstring& s) { return narrow(s.data(), s.size()); }

}  // namespace slv::os::win
