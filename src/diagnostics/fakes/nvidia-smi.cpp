// The nvidia-smi of the Windows diagnostics tests: prints %SLV_SMI_OUT% as
// its one line, or, when that is "sleep", hangs for half a minute the way a
// stuck driver does.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain() {
    const wchar_t* out = _wgetenv(L"SLV_SMI_OUT");
    if (!out) return 2;
    if (std::wcscmp(out, L"sleep") == 0) {
        Sleep(30000);
        return 0;
    }
    std::printf("%ls\n", out);
    return 0;
}
