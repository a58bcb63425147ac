// A small program the Windows tests start: it answers on standard output
// with raw bytes, so nothing is translated on the way.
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

}  // namespace

// args A...: each argument on a line of its own
// exit N:    ends with status N
// sleep:     waits a minute
// env V...:  each variable's value on a line, "<unset>" for a missing one
// cat:       copies standard input to standard output
int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (!argv || argc < 2) return 100;
    const std::wstring mode = argv[1];
    if (mode == L"args") {
        for (int i = 2; i < argc; ++i) put(utf8(argv[i]) + "\n");
    } else if (mode == L"exit" && argc > 2) {
        return int(std::wcstoul(argv[2], nullptr, 10));
    } else if (mode == L"sleep") {
        Sleep(60000);
    } else if (mode == L"env") {
        for (int i = 2; i < argc; ++i) {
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
    } else {
        return 100;
    }
    return 0;
}
