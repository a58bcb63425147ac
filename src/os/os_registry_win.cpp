// HKEY_LOCAL_MACHINE reads on Windows.
#ifdef _WIN32

#include <windows.h>

#include <system_error>

#include "base/utf.h"
#include "os/registry.h"

namespace slv::os {

namespace {

std::wstring wide(const std::string& s) {
    std::u16string u = to_utf16(from_utf8_lossy(s));
    return std::wstring(u.begin(), u.end());
}

std::string narrow(const wchar_t* s, size_t n) {
    return to_utf8(from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(s), n)));
}

struct Key {
    HKEY h = nullptr;
    explicit Key(const std::string& path) {
        LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path).c_str(), 0, KEY_READ, &h);
        if (rc != ERROR_SUCCESS) throw std::system_error(int(rc), std::system_category(), path);
    }
    ~Key() { RegCloseKey(h); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

}  // namespace

std::string lm_subkey(const std::string& key, unsigned index) {
    Key k(key);
    wchar_t name[256];
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(k.h, DWORD(index), name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) throw std::system_error(int(rc), std::system_category(), key);
    return narrow(name, len);
}

std::string lm_read(const std::string& key, const std::string& value) {
    Key k(key);
    const std::wstring name = wide(value);
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(k.h, name.c_str(), nullptr, &type, nullptr, &size);
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExW(k.h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc != ERROR_SUCCESS) throw std::system_error(int(rc), std::system_category(), key + "\\" + value);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw std::system_error(int(ERROR_INVALID_DATA), std::system_category(), key + "\\" + value);
    data.resize(size / sizeof(wchar_t));
    size_t nul = data.find(L'\0');
    if (nul != std::wstring::npos) data.resize(nul);
    return narrow(data.data(), data.size());
}

}  // namespace slv::os

#endif  // _WIN32
