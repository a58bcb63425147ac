// The platform layer on Windows itself (built with mingw-w64, run under Wine).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/files.h"
#include "os/desktop.h"
#include "os/machine.h"
#include "os/os.h"
#include "os/process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace slv::os {

namespace {

std::string child() { return u8text(own_executable().parent_path() / "slv_os_child.exe"); }

RunResult run_child(std::vector<std::string> args, const RunOptions& o = {}) {
    args.insert(args.begin(), child());
    return run(args, o);
}

bool is_ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c > 127) return false;
    return true;
}

}  // namespace

TEST(OsWin, ArgumentsSurviveTheCommandLineExactly) {
    const std::vector<std::string> args = {
        "plain",       "with space",       "",           "tab\there",           "quote\"inside",
        "\"",          "trail\\",          "trail sp\\", "two\\\\",             "\\\\server\\share\\",
        "back\\\"q",   "C:\\Program Files\\", "a\\\\\"b", "Кириллица и пробел", "Запись «дубль».wav",
    };
    std::vector<std::string> argv = {"args"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_child(argv);
    ASSERT_EQ(r.status, 0);
    std::string want;
    for (const auto& a : args) want += a + "\n";
    EXPECT_EQ(r.out, want);
}

TEST(OsWin, ExitStatuses) {
    for (int code : {0, 1, 3, 255, 70000}) {
        auto r = run_child({"exit", std::to_string(code)});
        EXPECT_EQ(r.status, code);
        EXPECT_FALSE(r.timed_out);
    }
    EXPECT_THROW(run({"slv-no-such-program-here"}), ProgramNotFound);
    EXPECT_THROW(run({"C:\\no\\such\\folder\\prog.exe"}), ProgramNotFound);
}

TEST(OsWin, TimeoutKills) {
    auto t0 = std::chrono::steady_clock::now();
    RunOptions o;
    o.timeout = 0.5;
    auto r = run_child({"sleep"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_NE(r.status, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

TEST(OsWin, EnvironmentOverridesReachTheChild) {
    setenv("SLV_WIN_GONE", "1");
    setenv("SLV_WIN_KEPT", "остаётся");
    EXPECT_EQ(getenv("SLV_WIN_KEPT"), "остаётся");
    RunOptions o;
    // Windows names ignore letter case: the removal names the variable in lower case.
    o.env = {{"SLV_WIN_VAR", "значение с пробелом"}, {"slv_win_gone", std::nullopt}};
    auto r = run_child({"env", "SLV_WIN_VAR", "SLV_WIN_GONE", "SLV_WIN_KEPT"}, o);
    EXPECT_EQ(r.out, "значение с пробелом\n<unset>\nостаётся\n");
    unsetenv("SLV_WIN_GONE");
    unsetenv("SLV_WIN_KEPT");
    EXPECT_FALSE(getenv("SLV_WIN_KEPT"));
    setenv("SLV_WIN_EMPTY", "");
    EXPECT_EQ(getenv("SLV_WIN_EMPTY"), "");
    unsetenv("SLV_WIN_EMPTY");
}

TEST(OsWin, StandardInputReachesTheChild) {
    RunOptions o;
    o.input = "данные\r\n" + std::string(3 << 20, 'x') + "\nконец";
    auto r = run_child({"cat"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, *o.input);

    // A child that never reads its input does not hold us.
    o.input = std::string(4 << 20, 'x');
    EXPECT_EQ(run_child({"exit", "4"}, o).status, 4);

    std::vector<std::string> lines;
    RunOptions s;
    s.input = "a\r\nb\nlast";
    s.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
    r = run_child({"cat"}, s);
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "last"}));
    EXPECT_EQ(r.out, "");
}

TEST(OsWin, CyrillicPathThroughFiles) {
    TempFolder dir("slv-файлы");
    const fs::path p = dir.path() / u8path("Книга «тест».txt");
    write_atomic(p, "текст\n");
    EXPECT_EQ(read_file(p), "текст\n");
    // The name on disk is the Cyrillic one, not a code-page rendering of it.
    EXPECT_NE(GetFileAttributesW((dir.path().wstring() + L"\\\u041a\u043d\u0438\u0433\u0430 \u00ab\u0442\u0435\u0441\u0442\u00bb.txt").c_str()),
              INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(fs::exists(fs::path(p) += ".part"));
    EXPECT_THROW(read_file(dir.path() / u8path("нет.txt")), fs::filesystem_error);
    fs::path kept = dir.path();
    EXPECT_TRUE(fs::is_directory(kept));
}

TEST(OsWin, TempFolderGoesWithItsContents) {
    fs::path kept;
    {
        TempFolder t("slv-t");
        kept = t.path();
        fs::create_directories(kept / u8path("папка"));
        write_atomic(kept / u8path("папка") / "x.txt", "x");
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(OsWin, RegistryValuesReadBack) {
    const std::wstring key = L"Software\\SelvarinTest\\" + std::to_wstring(GetCurrentProcessId());
    const std::string key8 = u8text(fs::path(key));
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::wstring folder = L"C:\\Users\\\u0410\u043d\u043d\u0430\\OneDrive";
    RegSetValueExW(h, L"UserFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                   DWORD((folder.size() + 1) * sizeof(wchar_t)));
    const std::wstring expand = L"%USERPROFILE%\\Desktop";
    RegSetValueExW(h, L"Desktop", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.c_str()),
                   DWORD((expand.size() + 1) * sizeof(wchar_t)));
    DWORD number = 7;
    RegSetValueExW(h, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    for (const wchar_t* sub : {L"Personal", L"Business1"}) {
        HKEY s = nullptr;
        RegCreateKeyExW(h, sub, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr);
        RegCloseKey(s);
    }
    RegCloseKey(h);

    EXPECT_EQ(reg_read(key8, "UserFolder"), "C:\\Users\\Анна\\OneDrive");
    EXPECT_EQ(reg_read(key8, "Desktop"), "%USERPROFILE%\\Desktop");  // expanding is the caller's
    EXPECT_THROW(reg_read(key8, "Number"), std::exception);
    EXPECT_THROW(reg_read(key8, "Missing"), std::exception);
    EXPECT_THROW(reg_read(key8 + "\\Nowhere", "UserFolder"), std::exception);
    auto subs = reg_subkeys(key8);
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<std::string>{"Business1", "Personal"}));
    EXPECT_THROW(reg_subkeys(key8 + "\\Nowhere"), std::exception);
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\SelvarinTest");
}

TEST(OsWin, KnownDesktopFolderExists) {
    const std::string d = known_desktop_folder();
    ASSERT_FALSE(d.empty());
    EXPECT_TRUE(fs::is_directory(u8path(d))) << d;
}

TEST(OsWin, ProgramRunningFindsAChildByName) {
    RunOptions o;
    o.timeout = 4;
    std::thread sleeper([&] { run_child({"sleep"}, o); });
    bool seen = false;
    for (int i = 0; i < 30 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seen = program_running("slv_os_child");
    }
    EXPECT_TRUE(seen);
    EXPECT_TRUE(program_running("SLV_OS_CHILD"));
    EXPECT_FALSE(program_running("reaper-never-runs"));
    sleeper.join();
}

TEST(OsWin, FreeSpaceOfTheDrive) {
    const fs::path root = tempdir().root_path();
    ASSERT_FALSE(root.empty());
    auto s = fs::space(root);
    EXPECT_GT(s.free, 0u);
    EXPECT_LE(s.free, s.capacity);
    // A file is measured on the volume that holds it.
    EXPECT_GT(fs::space(own_executable()).free, 0u);
    std::error_code ec;
    (void)fs::space("Q:\\", ec);  // no such drive
    EXPECT_TRUE(ec);
}

TEST(OsWin, ShortNameAndStoreLinkOpenTheSameFile) {
    TempFolder dir("slv-store");
    const fs::path src = dir.path() / u8path("Запись дубль.wav");
    write_atomic(src, "RIFF-данные");

    auto s = short_path_name(u8text(src));
    ASSERT_TRUE(s);
    EXPECT_TRUE(is_ascii(*s)) << *s;
    EXPECT_EQ(read_file(u8path(*s)), "RIFF-данные");
    EXPECT_FALSE(short_path_name(u8text(dir.path() / u8path("нет.wav"))));

    const fs::path store = dir.path() / "files";
    fs::create_directories(store);
    link_or_copy(src, store / "0123456789.wav");
    EXPECT_EQ(read_file(store / "0123456789.wav"), "RIFF-данные");
    // An entry left over with another size is replaced by a fresh copy.
    write_atomic(store / "abcdef0123.wav", "обрыв");
    link_or_copy(src, store / "abcdef0123.wav");
    EXPECT_EQ(read_file(store / "abcdef0123.wav"), "RIFF-данные");
    EXPECT_FALSE(fs::exists(store / "abcdef0123.wav.part"));
}

TEST(OsWin, SystemFacts) {
    EXPECT_EQ(own_executable().filename(), "slv_os_win_test.exe");
    auto cp = ansi_codepage();
    ASSERT_TRUE(cp);
    EXPECT_GT(*cp, 0);
    EXPECT_EQ(u8text(home()), getenv("USERPROFILE").value_or(""));
    const auto before = tempdir_setting();
    set_tempdir(u8path("C:\\временная"));
    EXPECT_EQ(u8text(tempdir()), "C:\\временная");
    set_tempdir(before);

    const Platform p = platform();
    EXPECT_EQ(p.system, "Windows");
    EXPECT_EQ(p.machine, "AMD64");
    EXPECT_FALSE(p.release.empty());
    auto mem = total_memory();
    ASSERT_TRUE(mem);
    EXPECT_GT(*mem, 64u << 20);
    EXPECT_EQ(program_dir(), own_executable().parent_path());
}

TEST(OsWin, WhichSearchesThePathWithProgramExtensions) {
    const auto saved = getenv("PATH");
    const fs::path dir = own_executable().parent_path();
    setenv("PATH", "C:\nowhere;" + u8text(dir));
    auto w = which("slv_os_child");
    setenv("PATH", saved.value_or(""));
    ASSERT_TRUE(w);
    EXPECT_TRUE(fs::equivalent(*w, dir / "slv_os_child.exe"));
    EXPECT_FALSE(which("slv-no-such-program"));
}

}  // namespace slv::os

#endif  // _WIN32
