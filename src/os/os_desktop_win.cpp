// Desktop folder and registry on Windows: the shell's known folder and the
// per-user registry hive.
#ifdef _WIN32

#include <windows.h>

#include <system_error>

#include "os/desktop.h"
#include "os/registry_win.h"
#include "os/longpath.h"
#include "os/os.h"
#include "os/wide.h"

namespace slv::os {

namespace {

using win::narrow;
using win::wide;

using SHGetKnownFolderPathFn = HRESULT(WINAPI*)(const GUID&, DWORD, HANDLE, PWSTR*);
using CoTaskMemFreeFn = void(WINAPI*)(LPVOID);

}  // namespace

// Looks both functions up at run time. A missing function throws, whereas a failed folder query
// returns an empty string, so callers meet two kinds of failure.
std::string known_desktop_folder() {
    // FOLDERID_Desktop, {B4BFCC3A-DB2C-424C-B029-7FE99A87C641}.
    static const GUID desktop = {0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
    HMODULE shell = LoadLibraryW(L"shell32.dll");
    HMODULE ole = LoadLibraryW(L"ole32.dll");
    auto get = shell ? reinterpret_cast<SHGetKnownFolderPathFn>(
                           reinterpret_cast<void (*)()>(GetProcAddress(shell, "SHGetKnownFolderPath")))
                     : nullptr;
    auto release = ole ? reinterpret_cast<CoTaskMemFreeFn>(reinterpret_cast<void (*)()>(GetProcAddress(ole, "CoTaskMemFree"))) : nullptr;
    if (!get || !release) throw std::system_error(int(GetLastError()), std::system_category(), "shell32");
    PWSTR p = nullptr;
    if (get(desktop, 0, nullptr, &p) != 0) return "";
    std::string out;
    try {
        out = p ? narrow(p, wcslen(p)) : "";
    } catch (...) {
        // The shell allocated the string, so it must be released on this path too, should the
        // conversion throw.
        release(p);
        throw;
    }
    release(p);
    return out;
}

// Returns the later of the last write and creation times, or nullopt when the attributes cannot be
// read. A copied file can carry an old write time with a new creation time, and then the creation
// time counts.
std::optional<double> changed_or_created(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(win_name(u8path(path)).c_str(), GetFileExInfoStandard, &a)) return std::nullopt;
    auto secs = [](const FILETIME& t) {
        ULARGE_INTEGER u;
        u.LowPart = t.dwLowDateTime;
        u.HighPart = t.dwHighDateTime;
        // Dividing by 1e7 turns ticks into seconds, and the subtraction moves the start from 1601
        // to 1970, the same scale as on POSIX. 116444736000000000 ticks give 0.
        return double(u.QuadPart) / 1e7 - 11644473600.0;  // 100 ns ticks since 1601
    };
    double m = secs(a.ftLastWriteTime), c = secs(a.ftCreationTime);
    return m > c ? m : c;
}

// The key is opened under HKEY_CURRENT_USER for this one read; the temporary RegKey ends with the
// statement.
std::string reg_read(const std::string& key, const std::string& value) {
    return win::RegKey(HKEY_CURRENT_USER, key).text(value);
}

std::vector<std::string> reg_subkeys(const std::string& key) {
    win::RegKey k(HKEY_CURRENT_USER, key);
    std::vector<std::string> names;
    // Indexes run upwards from 0 without a count known beforehand; the first index without a name
    // ends the list.
    for (unsigned i = 0;; ++i) {
        auto name = k.subkey(i);
        if (!name) break;
        names.push_back(std::move(*name));
    }
    return names;
}

}  // namespace slv::os

#endif  // _WIN32
