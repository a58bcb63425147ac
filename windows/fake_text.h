#pragma once
// Text helpers of the Windows stand-in programs: UTF-8 from the system's
// wide strings, and an environment variable read wide.
#include <windows.h>

#include <cstdlib>
#include <string>

namespace slv_fake {

inline std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

inline std::wstring env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
}

}  // namespace slv_fake
