// The platform layer on Windows itself (built with mingw-w64, run under Wine).
#ifdef _WIN32

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <thread>

#include "base/files.h"
#include "os/desktop.h"
#include "os/filetime.h"
#include "os/machine.h"
#include "os/os.h"
#include "os/process.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shlobj.h>

#include "os/registry_win.h"

namespace slv::os {

namespace {

// The child program must sit in the same folder as this test binary. Its path comes back as UTF-8
// text because the argument lists are UTF-8 strings.
std::string child() { return u8text(own_executable().parent_path() / "slv_os_child.exe"); }

// The arguments are taken by value, so the program path can go in front without touching the
// caller's list. The caller's first word then picks what the child does.
RunResult run_child(std::vector<std::string> args, const RunOptions& o = {}) {
    args.insert(args.begin(), child());
    return run(args, o);
}

bool is_ascii(const std::string& s) {
    // The bytes are read as unsigned because plain char is signed here: the lead byte 0xD0 of a
    // Cyrillic letter would be -48, slip under the limit and pass as ASCII.
    for (unsigned char c : s)
        if (c > 127) return false;
    return true;
}

// Environment variables put back as they were when the scope ends.
struct SavedEnv {
    // An empty optional records a variable that was not set, which differs from one set to "".
    // Entries keep the order of the names given to the constructor.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    explicit SavedEnv(std::initializer_list<const char*> names) {
        for (const char* n : names) saved.emplace_back(n, getenv(n));
    }
    ~SavedEnv() {
        // A variable that was absent is removed again, not left behind with an empty value.
        for (const auto& [n, v] : saved) v ? setenv(n, *v) : unsetenv(n);
    }
};

// A process handle becomes signalled when the process ends, so a wait of zero length that times
// out means it still runs. The exit code plays no part. A process that cannot be opened counts as
// ended.
bool alive(DWORD pid) {
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!h) return false;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
}

void end_process(DWORD pid) {
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(h, 9);
        // TerminateProcess only starts the ending, so wait up to 10 seconds for the process to be
        // really gone. One that cannot be opened is passed over silently.
        WaitForSingleObject(h, 10000);
        CloseHandle(h);
    }
}

}  // namespace

// Windows hands a program one command line, so the list is quoted on our side and split again in
// the child. Backslashes matter only before a quote: the two in a\\"b must travel as four, plus a
// fifth that escapes the quote itself.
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
    // The child prints one argument per line without its mode word. The empty argument therefore
    // shows as a bare newline, and dropping it would make the output differ.
    for (const auto& a : args) want += a + "\n";
    EXPECT_EQ(r.out, want);
}

TEST(OsWin, MainGetsItsArgumentsAsUtf8) {
    auto r = run_child({"args8", "Запись «дубль».flac", "C:\\Users\\Анна\\x y", "plain"});
    EXPECT_EQ(r.out, "Запись «дубль».flac\nC:\\Users\\Анна\\x y\nplain\n");
}

TEST(OsWin, ConsoleOutputCarriesUtf8) {
    // The child has a console of its own (it starts without a window).
    EXPECT_EQ(run_child({"utf8cp"}).out, "65001\n");
}

TEST(OsWin, ExitStatuses) {
    // Exit codes on Windows have 32 bits. 70000 catches a cut to one byte, which would give 112.
    for (int code : {0, 1, 3, 255, 70000}) {
        auto r = run_child({"exit", std::to_string(code)});
        EXPECT_EQ(r.status, code);
        EXPECT_FALSE(r.timed_out);
    }
    // A bare name that has to be searched for and a full path that does not exist must fail alike,
    // with an exception and not with a status.
    EXPECT_THROW(run({"slv-no-such-program-here"}), ProgramNotFound);
    EXPECT_THROW(run({"C:\\no\\such\\folder\\prog.exe"}), ProgramNotFound);
}

TEST(OsWin, TimeoutKills) {
    auto t0 = std::chrono::steady_clock::now();
    RunOptions o;
    o.timeout = 0.5;
    auto r = run_child({"sleep"}, o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, 1);  // the status TerminateProcess gives, not 259 "still running"
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
}

// A grandchild that inherits the child's streams keeps the pipes open after
// the child ends: the run ends with the child all the same.
TEST(OsWin, AGrandchildHoldingTheStreamsDoesNotHoldTheRun) {
    // One row of the table: the child's arguments, the time limit (none when empty), whether
    // output is taken line by line, and the expected outcome.
    struct Case {
        std::vector<std::string> args;
        std::optional<double> timeout;
        bool streamed;
        int status;
        bool timed_out;
    };
    // The rows cover a child that ends within its limit, one without a limit whose output is
    // streamed, and one that has to be killed, which gives status 1.
    const Case cases[] = {
        {{"spawn", "exit", "5"}, 30, false, 5, false},
        {{"spawn", "exit", "3"}, std::nullopt, true, 3, false},
        {{"spawn", "sleep"}, 1, false, 1, true},
    };
    for (const auto& c : cases) {
        const std::string what = c.args.back();
        RunOptions o;
        o.timeout = c.timeout;
        std::vector<std::string> lines;
        // The view owns no text, so each line is copied into a string.
        if (c.streamed) o.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
        auto r = run_child(c.args, o);
        // With a line callback r.out stays empty, so the first line received is put there and the
        // parsing below serves both ways of reading.
        if (c.streamed) r.out = lines.empty() ? "" : lines[0] + "\n";
        unsigned long child_pid = 0, sleeper = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "%lu %lu", &child_pid, &sleeper), 2) << what << ": " << r.out;
        // The run came back while the grandchild still sleeps: it waited for
        // the child, and after a kill its pipe readers let go.
        EXPECT_TRUE(alive(DWORD(sleeper))) << what;
        EXPECT_FALSE(alive(DWORD(child_pid))) << what;
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.timed_out, c.timed_out) << what;
        // The sleeper is meant to be alive at this point, so it is ended here and does not linger
        // into later tests.
        end_process(DWORD(sleeper));
    }
}

TEST(OsWin, ProgramsComeFromThePathNotFromTheCurrentFolder) {
    const SavedEnv env{"PATH"};
    // Remembers the current folder when constructed and goes back to it on every way out of the
    // test, a failed ASSERT included.
    struct Cwd {
        fs::path saved = fs::current_path();
        ~Cwd() { fs::current_path(saved); }
    } cwd;
    TempFolder here("slv-here"), listed("slv-listed");
    // The same program goes into both folders under one name, so only the path it reports tells
    // which copy was started.
    for (const auto* d : {&here, &listed}) fs::copy_file(u8path(child()), d->path() / "slvprobe.exe");
    fs::current_path(here.path());
    // The listed folder goes in front of the old PATH, which is saved[0] because PATH is the only
    // name saved.
    setenv("PATH", u8text(listed.path()) + ";" + env.saved[0].second.value_or(""));
    auto r = run({"slvprobe", "where"});
    ASSERT_FALSE(r.out.empty());
    // Drops the newline after the path. The check above comes first because pop_back on an empty
    // string is undefined.
    r.out.pop_back();
    // The files are compared, not the spelling of their paths, so a short name or another letter
    // case does no harm.
    EXPECT_TRUE(fs::equivalent(u8path(r.out), listed.path() / "slvprobe.exe")) << r.out;
    // Now the only copy left is in the current folder. CreateProcess looks there by itself when
    // given a bare name, so the run has to throw instead of leaving the search to it.
    fs::remove(listed.path() / "slvprobe.exe");
    EXPECT_THROW(run({"slvprobe", "where"}), ProgramNotFound) << "the copy in the current folder was started";
}

// "0 1": no console window, a console of the child's own. A caller's own
// flags leave the child with the caller's console (or none, as here).
TEST(OsWin, ChildrenStartWithoutAConsoleWindow) {
    EXPECT_EQ(run_child({"console"}).out, "0 1\n");
    RunOptions zero;
    // Zero counts as no flags of the caller's own, so the result is the same as by default.
    zero.creationflags = 0;
    EXPECT_EQ(run_child({"console"}, zero).out, "0 1\n");
    RunOptions group;
    group.creationflags = CREATE_NEW_PROCESS_GROUP;
    EXPECT_NE(run_child({"console"}, group).out, "0 1\n");
}

TEST(OsWin, EnvironmentOverridesReachTheChild) {
    // Both variables are set in this process first, so the child would inherit them. An override
    // without a value takes one away, and the other passes through untouched.
    setenv("SLV_WIN_GONE", "1");
    setenv("SLV_WIN_KEPT", "остаётся");
    EXPECT_EQ(getenv("SLV_WIN_KEPT"), "остаётся");
    RunOptions o;
    // Windows names ignore letter case: the removal names the variable in lower case.
    o.env = {{"SLV_WIN_VAR", "значение с пробелом"}, {"slv_win_gone", std::nullopt}};
    auto r = run_child({"env", "SLV_WIN_VAR", "SLV_WIN_GONE", "SLV_WIN_KEPT"}, o);
    EXPECT_EQ(r.out, "значение с пробелом\n<unset>\nостаётся\n");
    // The hidden per-drive current folders travel too.
    ASSERT_TRUE(SetEnvironmentVariableW(L"=C:", L"C:\\users"));
    // This name itself begins with "=", so splitting the entry at its first "=" would leave an
    // empty name and lose the variable.
    EXPECT_EQ(run_child({"env", "=C:"}).out, "C:\\users\n");
    unsetenv("SLV_WIN_GONE");
    unsetenv("SLV_WIN_KEPT");
    EXPECT_FALSE(getenv("SLV_WIN_KEPT"));
    // A variable set to nothing must still read back as present and empty. The C runtime's own
    // _putenv_s would remove it instead.
    setenv("SLV_WIN_EMPTY", "");
    EXPECT_EQ(getenv("SLV_WIN_EMPTY"), "");
    unsetenv("SLV_WIN_EMPTY");
}

TEST(OsWin, StandardInputReachesTheChild) {
    RunOptions o;
    // Three megabytes are far more than a pipe holds. The child echoes while it reads, so input
    // must be fed and output drained at the same time, or both sides would block. The "\r\n" shows
    // that bytes pass without newline translation.
    o.input = "данные\r\n" + std::string(3 << 20, 'x') + "\nконец";
    auto r = run_child({"cat"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, *o.input);

    // A child that never reads its input does not hold us.
    o.input = std::string(4 << 20, 'x');
    // The child exits with most of the 4 MiB unread, so writing to its pipe breaks off. That must
    // not hide its real status.
    EXPECT_EQ(run_child({"exit", "4"}, o).status, 4);

    std::vector<std::string> lines;
    RunOptions s;
    s.input = "a\r\nb\nlast";
    s.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
    r = run_child({"cat"}, s);
    // Lines arrive without "\n" or "\r\n", and the last one is delivered although no newline ends
    // it.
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
    // Appending with += adds no separator, so this looks for "Книга «тест».txt.part" beside the
    // file.
    EXPECT_FALSE(fs::exists(fs::path(p) += ".part"));
    EXPECT_THROW(read_file(dir.path() / u8path("нет.txt")), fs::filesystem_error);
    fs::path kept = dir.path();
    EXPECT_TRUE(fs::is_directory(kept));
}

TEST(OsWin, TempFolderGoesWithItsContents) {
    // Declared outside the block so that the path outlives the folder object. The subfolder with a
    // file in it means that the removal has to be recursive.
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
    // The process id keeps this run's values apart from leftovers of a run that stopped early.
    const std::wstring key = L"Software\\SelvarinTest\\" + std::to_wstring(GetCurrentProcessId());
    // The same key in UTF-8, as the functions under test take it; fs::path serves only as the
    // converter from UTF-16.
    const std::string key8 = u8text(fs::path(key));
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::wstring folder = L"C:\\Users\\\u0410\u043d\u043d\u0430\\OneDrive";
    // The size is in bytes and includes the terminating zero: this path has 22 characters, so (22
    // + 1) * 2 = 46.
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
    // Only text values can be read: a number throws just as a missing value or a missing key does.
    EXPECT_THROW(reg_read(key8, "Number"), std::exception);
    EXPECT_THROW(reg_read(key8, "Missing"), std::exception);
    EXPECT_THROW(reg_read(key8 + "\\Nowhere", "UserFolder"), std::exception);
    auto subs = reg_subkeys(key8);
    // The order in which the registry lists subkeys is not relied on, so both sides are compared
    // sorted.
    std::sort(subs.begin(), subs.end());
    EXPECT_EQ(subs, (std::vector<std::string>{"Business1", "Personal"}));
    EXPECT_THROW(reg_subkeys(key8 + "\\Nowhere"), std::exception);
    // A key deleted under an open handle fails its enumeration with another
    // error than "no more items": the walk stops there.
    win::RegKey open(HKEY_CURRENT_USER, key8);
    // Removes the test's keys and at the same time pulls the key out from under the handle just
    // opened. The handle stays valid, but enumerating through it now fails, and subkey must return
    // nothing instead of throwing.
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\SelvarinTest");
    EXPECT_FALSE(open.subkey(0));
}

TEST(OsWin, KnownDesktopFolderExists) {
    const std::string d = known_desktop_folder();
    ASSERT_FALSE(d.empty());
    EXPECT_TRUE(fs::is_directory(u8path(d))) << d;
    // The shell's older call names the same folder, and not the documents.
    wchar_t desk[MAX_PATH], docs[MAX_PATH];
    // CSIDL_DESKTOPDIRECTORY is the folder on disk, unlike CSIDL_DESKTOP, which names the virtual
    // root of the shell.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desk), S_OK);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, 0, docs), S_OK);
    EXPECT_EQ(u8path(d), fs::path(desk));
    EXPECT_NE(fs::path(desk), fs::path(docs));
}

TEST(OsWin, ProgramRunningFindsAChildByName) {
    RunOptions o;
    o.timeout = 4;
    // run blocks until the child ends, so it needs a thread of its own. The lambda uses o by
    // reference, which holds because the thread is joined before o goes away.
    std::thread sleeper([&] { run_child({"sleep"}, o); });
    bool seen = false;
    // Starting takes a moment, so look up to 30 times, 200 ms apart, and stop at the first
    // sighting.
    for (int i = 0; i < 30 && !seen; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        seen = program_running("slv_os_child");
    }
    EXPECT_TRUE(seen);
    // This has to come before the join, while the child still runs. Letter case does not matter,
    // and the name is given without ".exe".
    EXPECT_TRUE(program_running("SLV_OS_CHILD"));
    EXPECT_FALSE(program_running("reaper-never-runs"));
    // Returns by itself, since the time limit ends the child.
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
    // The overload with an error code reports the failure there and does not throw.
    EXPECT_TRUE(ec);
}

TEST(OsWin, ShortNameAndStoreLinkOpenTheSameFile) {
    TempFolder dir("slv-store");
    const fs::path src = dir.path() / u8path("Запись дубль.wav");
    write_atomic(src, "RIFF-данные");

    // The short form of the path has to be pure ASCII though the real name is Cyrillic with a
    // space. A file that does not exist has no short form, so the result is empty.
    auto s = short_path_name(u8text(src));
    ASSERT_TRUE(s);
    EXPECT_TRUE(is_ascii(*s)) << *s;
    EXPECT_EQ(read_file(u8path(*s)), "RIFF-данные");
    EXPECT_FALSE(short_path_name(u8text(dir.path() / u8path("нет.wav"))));

    const fs::path store = dir.path() / "files";
    fs::create_directories(store);
    link_or_copy(src, store / "0123456789.wav");
    EXPECT_EQ(read_file(store / "0123456789.wav"), "RIFF-данные");
    // A link, not a copy: a change made in place shows through the entry.
    {
        // "r+b" overwrites the file in place without truncating or replacing it. "WAVE" is as long
        // as "RIFF", so only the first four bytes change, and they change under both names.
        FILE* f = _wfopen(src.c_str(), L"r+b");
        ASSERT_TRUE(f);
        std::fputs("WAVE", f);
        std::fclose(f);
    }
    EXPECT_EQ(read_file(store / "0123456789.wav"), "WAVE-данные");
    write_atomic(src, "RIFF-данные");
    // An entry left over with another size is replaced by a fresh copy.
    write_atomic(store / "abcdef0123.wav", "обрыв");
    link_or_copy(src, store / "abcdef0123.wav");
    EXPECT_EQ(read_file(store / "abcdef0123.wav"), "RIFF-данные");
    EXPECT_FALSE(fs::exists(store / "abcdef0123.wav.part"));
}

TEST(OsWin, ModificationTimeInFullResolution) {
    TempFolder dir("slv-time");
    const fs::path p = dir.path() / u8path("Запись.wav");
    write_atomic(p, "x");
    const ULONGLONG ticks = 133000000001234567ULL;  // 100 ns since 1601, a fraction of a second included
    // Changing times needs only the right to write attributes. The two null pointers in
    // SetFileTime leave the creation and access times alone.
    HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // FILETIME holds the count as two 32-bit halves, the low one first.
    FILETIME ft{DWORD(ticks & 0xFFFFFFFFU), DWORD(ticks >> 32)};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
    CloseHandle(h);
    // The subtracted number is the count of ticks from 1601 to 1970. That leaves 16555264001234567
    // ticks, times 100 gives 1655526400123456700 ns, well within 64 signed bits. Rounding to whole
    // seconds or microseconds would lose the tail.
    EXPECT_EQ(modified_ns(p), std::int64_t(ticks - 116444736000000000ULL) * 100);
    EXPECT_THROW(modified_ns(dir.path() / "нет.wav"), fs::filesystem_error);
}

TEST(OsWin, SystemFacts) {
    EXPECT_EQ(own_executable().filename(), "slv_os_test.exe");
    auto cp = ansi_codepage();
    ASSERT_TRUE(cp);
    EXPECT_GT(*cp, 0);
    EXPECT_EQ(u8text(home()), getenv("USERPROFILE").value_or(""));
    // The setting is saved, not the folder in effect, so that putting it back also restores the
    // state of having none.
    const auto before = tempdir_setting();
    set_tempdir(u8path("C:\\временная"));
    EXPECT_EQ(u8text(tempdir()), "C:\\временная");
    set_tempdir(before);

    const Platform p = platform();
    EXPECT_EQ(p.system, "Windows");
    // Windows' own name for x86-64.
    EXPECT_EQ(p.machine, "AMD64");
    EXPECT_FALSE(p.release.empty());
    auto mem = total_memory();
    ASSERT_TRUE(mem);
    EXPECT_GT(*mem, 64u << 20);
    EXPECT_EQ(program_dir(), own_executable().parent_path());
}

TEST(OsWin, HomeAndTemporaryFolderFromTheEnvironment) {
    const SavedEnv env{"USERPROFILE", "HOMEDRIVE", "HOMEPATH", "SystemDrive", "TMPDIR", "TEMP", "TMP"};
    const std::optional<std::string> none;
    struct Case {
        std::vector<std::pair<std::string, std::optional<std::string>>> set;
        // The expected folder. The second table uses it for the temporary folder, not for the
        // home.
        std::string home;
    };
    // The rows build on each other, as nothing is reset between them, so their order matters. An
    // empty USERPROFILE counts as unset and "D:" joins "\other". The last row removes only
    // SystemDrive and relies on the removals before it to reach "C:\". A bare "E:" gains a
    // backslash because alone it would mean the current folder on that drive.
    const Case homes[] = {
        {{{"USERPROFILE", "C:\\users\\Анна"}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\other"}}, "C:\\users\\Анна"},
        {{{"USERPROFILE", ""}, {"HOMEDRIVE", "D:"}, {"HOMEPATH", "\\other"}}, "D:\\other"},
        {{{"USERPROFILE", none}, {"HOMEDRIVE", none}, {"HOMEPATH", none}, {"SystemDrive", "E:"}}, "E:\\"},
        {{{"SystemDrive", none}}, "C:\\"},
    };
    for (const auto& c : homes) {
        for (const auto& [k, v] : c.set) v ? setenv(k, *v) : unsetenv(k);
        EXPECT_EQ(u8text(home()), c.home);
    }
    const auto before = tempdir_setting();
    // Clears a folder set by the program, so that the environment decides.
    set_tempdir(std::nullopt);
    // Again cumulative: in the second row TMPDIR is empty and passed over, and TEMP still holds
    // "C:\t2" from the first.
    const Case temps[] = {
        {{{"TMPDIR", "C:\\t1"}, {"TEMP", "C:\\t2"}, {"TMP", "C:\\t3"}}, "C:\\t1"},
        {{{"TMPDIR", ""}}, "C:\\t2"},
        {{{"TMPDIR", none}, {"TEMP", none}}, "C:\\t3"},
    };
    for (const auto& c : temps) {
        for (const auto& [k, v] : c.set) v ? setenv(k, *v) : unsetenv(k);
        EXPECT_EQ(u8text(tempdir()), c.home);
    }
    set_tempdir(before);
}

TEST(OsWin, WhichSearchesThePathWithProgramExtensions) {
    const auto saved = getenv("PATH");
    const fs::path dir = own_executable().parent_path();
    setenv("PATH", "C:\nowhere;" + u8text(dir));
    // The name carries no extension, so the search has to supply ".exe".
    auto w = which("slv_os_child");
    // PATH goes back before the first ASSERT, which would leave the test at once and keep the
    // changed value for later tests.
    setenv("PATH", saved.value_or(""));
    ASSERT_TRUE(w);
    EXPECT_TRUE(fs::equivalent(*w, dir / "slv_os_child.exe"));
    EXPECT_FALSE(which("slv-no-such-program"));
}

}  // namespace slv::os

#endif  // _WIN32
