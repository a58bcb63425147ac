// Processes on Windows: tasklist, the module's own file and GetACP.
#ifdef _WIN32

// Our headers first: windows.h defines CREATE_NO_WINDOW as a macro.
#include "os/os.h"
#include "os/process.h"

#include <windows.h>

#include <algorithm>
#include <cctype>

namespace slv::os {

bool program_running(const std::string& name) {
    try {
        RunOptions o;
        o.timeout = 30;
        std::string image = name + ".exe";
        auto r = run({"tasklist", "/FI", "IMAGENAME eq " + image, "/NH"}, o);
        if (r.timed_out) return false;
        auto lower = [](std::string s) {
            std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
            return s;
        };
        return lower(r.out).find(lower(image)) != std::string::npos;
    } catch (const std::exception&) {
        return false;
    }
}

fs::path own_executable() {
    std::wstring buf(MAX_PATH, L'\0');
    while (true) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return fs::path(buf);
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<int> ansi_codepage() { return int(GetACP()); }

}  // namespace slv::os

#endif  // _WIN32
