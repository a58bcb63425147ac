// Machine facts on Windows: the version and memory calls, the search path
// and the program's folder.
#ifdef _WIN32

// Our headers first: windows.h defines CREATE_NO_WINDOW as a macro.
#include "base/utf.h"
#include "os/files.h"
#include "os/machine.h"
#include "os/os.h"

#include <windows.h>

#include <cstring>
#include <system_error>

namespace slv::os {

namespace {
using RtlGetVersionFn = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
}  // namespace

// The version comes from RtlGetVersion, looked up by name in ntdll.dll at run time. If the module,
// the function or the call (zero means success) fails, p.release keeps its initial value and the
// other fields are still filled.
Platform platform() {
    Platform p;
    p.system = "Windows";
    RTL_OSVERSIONINFOW vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    if (HMODULE nt = GetModuleHandleW(L"ntdll.dll")) {
        auto fn = reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(GetProcAddress(nt, "RtlGetVersion")));
        if (fn && fn(&vi) == 0)
            p.release = parse::windows_release(vi.dwMajorVersion, vi.dwMinorVersion, vi.dwBuildNumber);
    }
    SYSTEM_INFO si{};
    // The native call reports the machine's real architecture even to a 32-bit program running
    // under WOW64.
    GetNativeSystemInfo(&si);
    p.machine = parse::windows_machine(si.wProcessorArchitecture);
    p.processor = getenv("PROCESSOR_IDENTIFIER").value_or("");
    return p;
}

std::optional<std::uint64_t> total_memory() {
    static_assert(sizeof(MEMORYSTATUSEX) == 64, "MEMORYSTATUSEX is 64 bytes");
    MEMORYSTATUSEX m{};
    // GlobalMemoryStatusEx fails unless dwLength holds the structure's size beforehand.
    m.dwLength = sizeof m;
    if (!GlobalMemoryStatusEx(&m)) return std::nullopt;
    char raw[sizeof m];
    std::memcpy(raw, &m, sizeof m);
    return parse::memory_status_total(std::string_view(raw, sizeof raw));
}

std::optional<fs::path> which(const std::string& name) {
    auto usable = [](const fs::path& p) {
        std::error_code ec;
        return os::is_regular_file(p, ec);
    };
    if (name.empty()) return std::nullopt;
    // The empty string tries the name as given. It stays only when the name has an extension of
    // its own: "tool.exe" is looked up as is, "tool" once for each PATHEXT entry.
    std::vector<std::string> exts{""};
    if (u8path(name).extension().empty()) {
        exts.clear();
        std::string pathext = getenv("PATHEXT").value_or(".COM;.EXE;.BAT;.CMD");
        size_t s = 0;
        // The bound is <= so that the last piece, which no ";" follows, is taken too. For
        // ".COM;.EXE" the pieces start at 0 and 5, and s = 10 ends the loop.
        while (s <= pathext.size()) {
            size_t e = pathext.find(';', s);
            if (e == std::string::npos) e = pathext.size();
            if (e > s) exts.push_back(pathext.substr(s, e - s));
            s = e + 1;
        }
    }
    auto try_dir = [&](const fs::path& dir) -> std::optional<fs::path> {
        for (const auto& ext : exts) {
            fs::path cand = dir / fs::path(from_utf8_lossy(name + ext));
            if (usable(cand)) return cand;
        }
        return std::nullopt;
    };
    // A name with a separator is a path: it is tried once against the current folder, extensions
    // included, and PATH is not searched.
    if (name.find_first_of("/\\") != std::string::npos) return try_dir("");
    std::string path = getenv("PATH").value_or("");
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(PATH_SEP, start);
        if (end == std::string::npos) end = path.size();
        // Empty PATH elements are skipped, since joining a name to an empty folder would look in
        // the current one.
        if (end > start)
            if (auto hit = try_dir(fs::path(from_utf8_lossy(path.substr(start, end - start))))) return hit;
        start = end + 1;
    }
    return std::nullopt;
}

fs::path program_dir() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return fs::current_path();
        // A result equal to the buffer's size means the path was cut off, so only a smaller one is
        // complete. Otherwise the buffer doubles, 260 to 520 and so on, and the call is repeated.
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf).parent_path();
        }
        buf.resize(buf.size() * 2);
    }
}

}  // namespace slv::os

#endif
