// Processes on Windows: the process list, the module's own file and GetACP.
#ifdef _WIN32

// Our headers first: windows.h defines CREATE_NO_WINDOW as a macro.
#include "os/os.h"
#include "os/process.h"
#include "os/wide.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <tlhelp32.h>

namespace slv::os {

bool program_running(const std::string& name) {
    // A snapshot of the process list: the same answer tasklist's image-name
    // filter gives, without a program of its own to start and parse.
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return false;
    const std::wstring image = win::wide(name + ".exe");
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    bool found = false;
    for (BOOL more = Process32FirstW(snap, &e); more && !found; more = Process32NextW(snap, &e))
        found = CompareStringOrdinal(e.szExeFile, -1, image.c_str(), -1, TRUE) == CSTR_EQUAL;
    CloseHandle(snap);
    return found;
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

unsigned long process_id() { return GetCurrentProcessId(); }

bool process_alive(unsigned long pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    // No such process is an invalid parameter; any other refusal (access
    // denied) is a process that is there.
    if (!h) return GetLastError() != ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    // An ended process stays open while someone holds it.
    const bool ended = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return !ended;
}

}  // namespace slv::os

#endif  // _WIN32
