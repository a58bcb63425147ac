// The PowerShell of the Windows book tests (Wine has no PowerShell and no
// Word): it does what the Word script does with a document, saving two
// paragraphs as Word's "Unicode text" (UTF-16 with a byte-order mark, CR LF)
// to %SLV_DOC_OUT%, and fails unless %SLV_DOC_IN% is a file.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    bool script = false;
    for (int i = 1; i + 1 < argc; ++i) script = script || std::wcscmp(argv[i], L"-Command") == 0;
    const wchar_t* in = _wgetenv(L"SLV_DOC_IN");
    const wchar_t* out = _wgetenv(L"SLV_DOC_OUT");
    if (!script || !in || !out) return 2;
    const DWORD attr = GetFileAttributesW(in);
    if (attr == INVALID_FILE_ATTRIBUTES || (attr & FILE_ATTRIBUTE_DIRECTORY)) return 3;
    std::FILE* f = _wfopen(out, L"wb");
    if (!f) return 4;
    const wchar_t text[] = L"\xFEFF\x041F\x0435\x0440\x0432\x0430\x044F \x0441\x0442\x0440\x043E\x043A\x0430\r\n\r\n"
                           L"\x0412\x0442\x043E\x0440\x0430\x044F\r\n";  // Первая строка, Вторая
    const size_t n = sizeof text - sizeof(wchar_t);
    const bool ok = std::fwrite(text, 1, n, f) == n;
    return std::fclose(f) == 0 && ok ? 0 : 5;
}
