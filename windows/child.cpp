// A small program the Windows tests start: it answers on standard output
// with raw bytes, so nothing is translated on the way.
// Our header first: windows.h defines CREATE_NO_WINDOW as a macro.
#include "os/os.h"
#include "os/process.h"

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

void put(const std::string& s) {
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), DWORD(s.size()), &n, nullptr);
}

std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring own_file() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::wstring(buf, n);
}

// A copy of this program in "sleep" mode that inherits our standard
// streams; its process id, or 0.
DWORD start_sleeper() {
    std::wstring line = L"\"" + own_file() + L"\" sleep";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return pi.dwProcessId;
}

std::vector<std::string> own_args;

int act(int argc, wchar_t** argv, int at) {
    if (argc <= at) return 100;
    const std::wstring mode = argv[at];
    if (mode == L"args") {
        for (int i = at + 1; i < argc; ++i) put(utf8(argv[i]) + "\n");
    } else if (mode == L"exit" && argc > at + 1) {
        return int(std::wcstoul(argv[at + 1], nullptr, 10));
    } else if (mode == L"sleep") {
        Sleep(60000);
    } else if (mode == L"env") {
        for (int i = at + 1; i < argc; ++i) {
            wchar_t buf[4096];
            SetLastError(0);
            DWORD n = GetEnvironmentVariableW(argv[i], buf, 4096);
            put((n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::string("<unset>") : utf8(buf)) + "\n");
        }
    } else if (mode == L"cat") {
        char buf[1 << 16];
        DWORD n = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n > 0) {
            DWORD w = 0;
            if (!WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buf, n, &w, nullptr)) return 101;
        }
    } else if (mode == L"args8") {
        for (size_t i = size_t(at) + 1; i < own_args.size(); ++i) put(own_args[i] + "\n");
    } else if (mode == L"utf8cp") {
        SetConsoleOutputCP(1251);
        slv::os::utf8_streams();
        put(std::to_string(GetConsoleOutputCP()) + "\n");
    } else if (mode == L"where") {
        put(utf8(own_file().c_str()) + "\n");
    } else if (mode == L"console") {
        DWORD ids[8];
        put(std::to_string(GetConsoleWindow() != nullptr) + " " + std::to_string(GetConsoleProcessList(ids, 8)) + "\n");
    } else if (mode == L"spawn") {
        DWORD pid = start_sleeper();
        if (!pid) return 102;
        put(std::to_string(GetCurrentProcessId()) + " " + std::to_string(pid) + "\n");
        return act(argc, argv, at + 1);
    } else {
        return 100;
    }
    return 0;
}

}  // namespace

// args A...:  each argument on a line of its own
// args8 A...: the same, as the platform layer hands them to main()
// exit N:     ends with status N
// sleep:      waits a minute
// env V...:   each variable's value on a line, "<unset>" for a missing one
// cat:        copies standard input to standard output
// utf8cp:     the console's output code page after the platform layer's switch to UTF-8
// where:      this program's own file
// console:    whether a console window is attached, and how many processes share the console
// spawn MODE: starts a sleeping copy that holds our standard streams, writes
//             "OWN-PID SLEEPER-PID", then goes on with MODE
int main(int argc8, char** argv8) {
    own_args = slv::os::arguments(argc8, argv8);
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv) return 100;
    return act(argc, argv, 1);
}
