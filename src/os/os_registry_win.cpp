// Registry reads on Windows.
#ifdef _WIN32

#include "os/registry_win.h"

#include <system_error>

#include "os/registry.h"
#include "os/wide.h"

namespace slv::os {

namespace win {

// A failed open throws, so an existing object always holds an open key and the destructor can
// close it unconditionally.
RegKey::RegKey(HKEY root, const std::string& path) : path_(path) {
    LONG rc = RegOpenKeyExW(root, wide(path).c_str(), 0, KEY_READ, &h_);
    if (rc != ERROR_SUCCESS) throw std::system_error(int(rc), std::system_category(), path);
}

RegKey::~RegKey() { RegCloseKey(h_); }

std::optional<std::string> RegKey::subkey(unsigned index) const {
    // Subkey names have at most 255 characters, plus the terminator. len goes in as the buffer's
    // size and comes back as the length without the terminator.
    wchar_t name[256];
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(h_, DWORD(index), name, &len, nullptr, nullptr, nullptr, nullptr);
    // Past the last subkey, or any other failure: the walk ends there.
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return narrow(name, len);
}

std::string RegKey::text(const std::string& value) const {
    const std::wstring name = wide(value);
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExW(h_, name.c_str(), nullptr, &type, nullptr, &size);
    // size is in bytes and the extra element is spare: 8 bytes give 4 + 1 elements. The first
    // query only asks for type and size, the second fetches the data.
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (rc == ERROR_SUCCESS)
        rc = RegQueryValueExW(h_, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    if (rc != ERROR_SUCCESS) throw std::system_error(int(rc), std::system_category(), path_ + "\\" + value);
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw std::system_error(int(ERROR_INVALID_DATA), std::system_category(), path_ + "\\" + value);
    // Stored strings may or may not end in a zero. The data is cut to the length read, then at the
    // first zero: "abc" stored in 8 bytes becomes 4 elements, then 3.
    data.resize(size / sizeof(wchar_t));
    size_t nul = data.find(L'\0');
    if (nul != std::wstring::npos) data.resize(nul);
    return narrow(data.data(), data.size());
}

}  // namespace win

std::string lm_subkey(const std::string& key, unsigned index) {
    auto name = win::RegKey(HKEY_LOCAL_MACHINE, key).subkey(index);
    // subkey gives nullopt for every failure, so callers see this one code whatever stopped the
    // walk.
    if (!name) throw std::system_error(int(ERROR_NO_MORE_ITEMS), std::system_category(), key);
    return *name;
}

std::string lm_read(const std::string& key, const std::string& value) {
    return win::RegKey(HKEY_LOCAL_MACHINE, key).text(value);
}

}  // namespace slv::os

#endif  // _WIN32
