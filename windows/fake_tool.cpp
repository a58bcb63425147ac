// A stand-in for an outside program the Windows tests run (whisper-cli,
// nvidia-smi, sysctl, a failing ffmpeg): Wine runs no shell scripts.
// Beside NAME.exe an optional NAME.reply says what to do: its first line is
// the exit status, or two ("A B": A when -ng is among the arguments, else
// B); the rest is written to standard output. With NAME.calls beside it
// every call's arguments are added there as one line.
// Without a reply and with WH_LOG set it is the recognition tests'
// whisper-cli, steered by the variables their shell script reads: WH_LOG
// (calls), WH_JSON (the result copied to -of's .json), WH_EXTRA (more error
// lines), WH_NEED_NG (fails with 3 without -ng), WH_STATUS (exit status).
// Otherwise it ends at once.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fake_text.h"

namespace {

using slv_fake::env;
using slv_fake::utf8;

std::string slurp(std::ifstream& f) { return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()}; }

int whisper(const std::vector<std::wstring>& args, const std::string& line, bool ng) {
    std::ofstream(env(L"WH_LOG").c_str(), std::ios::binary | std::ios::app) << line << "\n";
    std::wstring of;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == L"-of") of = args[i + 1];
    std::fputs("whisper_init_from_file: loading\nprogress = 45%\n", stderr);
    if (const std::wstring extra = env(L"WH_EXTRA"); !extra.empty()) std::fprintf(stderr, "%s\n", utf8(extra).c_str());
    std::fflush(stderr);
    if (!env(L"WH_NEED_NG").empty() && !ng) return 3;
    if (std::ifstream result(env(L"WH_JSON").c_str(), std::ios::binary); result)
        std::ofstream((of + L".json").c_str(), std::ios::binary) << slurp(result);
    std::fputs("whisper_print_progress_callback: progress=100%\n", stderr);
    return _wtoi(env(L"WH_STATUS").c_str());
}

}  // namespace

int main() {
    // Wide arguments and the program's own path: the tests' folders may have
    // Cyrillic names.
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    wchar_t own[32768];
    const DWORD n = GetModuleFileNameW(nullptr, own, 32768);
    std::wstring self(own, n);
    if (self.size() > 4 && _wcsicmp(self.c_str() + self.size() - 4, L".exe") == 0) self.resize(self.size() - 4);
    bool ng = false;
    std::string line;
    for (size_t i = 0; i < args.size(); ++i) {
        line += (i ? " " : "") + utf8(args[i]);
        ng = ng || args[i] == L"-ng";
    }
    if (std::ifstream((self + L".calls").c_str()))
        std::ofstream((self + L".calls").c_str(), std::ios::binary | std::ios::app) << line << "\n";
    std::ifstream reply((self + L".reply").c_str(), std::ios::binary);
    if (!reply) return env(L"WH_LOG").empty() ? 0 : whisper(args, line, ng);
    std::string head;
    std::getline(reply, head);
    std::istringstream codes(head);
    int with_ng = 0, without = 0;
    codes >> with_ng;
    if (!(codes >> without)) without = with_ng;
    const std::string rest = slurp(reply);
    std::fwrite(rest.data(), 1, rest.size(), stdout);
    return ng ? with_ng : without;
}
