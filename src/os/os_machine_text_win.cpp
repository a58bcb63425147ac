// Machine facts on Windows read as text: the registry's processor name and
// PowerShell's list of video controllers.
#ifdef _WIN32

// Our headers first: windows.h defines CREATE_NO_WINDOW as a macro.
#include "os/machine.h"
#include "os/os.h"

#include <windows.h>

namespace slv::os {

std::string processor_name() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return {};
    std::string out;
    DWORD type = 0, size = 0;
    if (RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size > 0) {
        std::string buf(size, '\0');
        if (RegQueryValueExW(key, L"ProcessorNameString", nullptr, &type, reinterpret_cast<BYTE*>(buf.data()),
                             &size) == ERROR_SUCCESS)
            out = parse::registry_text(std::string_view(buf.data(), size), type);
    }
    RegCloseKey(key);
    return out;
}

std::vector<std::string> display_adapters() {
    try {
        RunOptions o;
        o.timeout = 15;
        auto r = run({"powershell", "-NoProfile", "-Command",
                      "Get-CimInstance Win32_VideoController | ForEach-Object { $_.Name }"},
                     o);
        if (!r.timed_out) return parse::name_lines(r.out);
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace slv::os

#endif
