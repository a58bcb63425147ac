/*
 * Checks the repair of reaper.ini at three depths: resolve and fix_bytes against an in-memory
 * Windows folder tree, fix against real files in a temporary folder, and the command cli with its
 * clock, process check and hand-over replaced. Input is made by damaging readable text with
 * lost(), the expected result by encoding the same text with ansi(). FakeFolders also records
 * which folders were listed, FakeHost what the command asked, slept and printed. fix() takes no
 * encoding from its caller, so several tests that need Windows-1251 skip elsewhere.
 */
#include "host/reaperini.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <chrono>
#include <map>
#include <system_error>
#include <thread>

#include "base/codepage.h"
#include "base/py.h"
#include "host/out.h"
#include "os/os.h"
#include "os/process.h"
#include "support/support.h"

namespace slv::host::reaperini {

namespace fs = std::filesystem;

namespace {

// UTF-8 text as the file holds it: Windows-1251 bytes, and with `lost` every
// non-ASCII letter replaced by EF BF BD.
std::string ansi(std::string_view utf8) { return codepage::encode(slv::U(utf8), "cp1251"); }
// The repair reads the file in the system's ANSI code page (cp1251 where
// there is none): the files below are Russian Windows' ones.
bool russian_ansi() {
    // No ANSI code page counts as a match, because the repair then falls back to cp1251.
    const auto cp = os::ansi_codepage();
    return !cp || *cp == 1251;
}
constexpr const char* NOT_RUSSIAN = "this system's ANSI code page is not Windows-1251 (a Russian Windows')";

// Each code point, not each byte, becomes one three-byte mark, so the number of marks equals the
// number of lost letters: "Ира" turns into nine bytes, three marks. The repair compares that
// length with the folder's entries.
std::string lost(std::string_view utf8) {
    std::string out;
    for (char32_t c : slv::U(utf8)) out += c > 127 ? std::string(BAD) : std::string(1, char(c));
    return out;
}

// Folder listings of a Windows machine; folders not listed fail to list.
struct FakeFolders {
    // Ignores case and the kind of slash, but a trailing separator still counts: the keys in dirs
    // must end as the folders the repair asks for do.
    static bool same(uview a, uview b) {
        auto norm = [](uview s) {
            ustr n = py::lower(s);
            std::replace(n.begin(), n.end(), U'/', U'\\');
            return n;
        };
        return norm(a) == norm(b);
    }
    std::map<ustr, std::vector<ustr>> dirs;
    std::vector<ustr> asked;
    Listdir fn() {
        // The function holds a pointer to this object, so the FakeFolders must stay alive and in
        // place while the listing is in use.
        return [this](const ustr& folder) {
            // Recorded before the lookup, so a folder that fails to list shows up too.
            asked.push_back(folder);
            // Windows folders: any case, either slash.
            auto it = std::find_if(dirs.begin(), dirs.end(), [&](auto& d) { return same(d.first, folder); });
            if (it == dirs.end()) throw std::system_error(std::make_error_code(std::errc::no_such_file_or_directory));
            return it->second;
        };
    }
};

FakeFolders windows_tree() {
    FakeFolders f;
    f.dirs = {
        {U"C:\\", {U"Users", U"Проекты", U"Двое"}},
        {U"C:\\Users\\", {U"Bob", U"Ира", U"Public"}},
        {U"C:\\Users\\Ира\\", {U"Music"}},
        {U"C:\\Users\\Ира\\Music\\", {U"Запись.rpp"}},
        {U"C:\\Проекты\\", {U"Tom", U"Том"}},
        {U"C:\\Двое\\", {U"Лёва", U"Лева", U"Ab", U"Aя"}},
        {U"C:\\Case\\", {U"DжX"}},
        {U"C:\\Greek\\", {U"Ωmega"}},
        {U"E:\\", {U"Один", U"Иной"}},
        {U"\\Data\\", {U"Ёж"}},
        {U"/unix/", {U"Дом"}},
        {U".", {U"Ира"}},
    };
    return f;
}

}  // namespace

// An entry fits when it has the component's length, equals its kept letters regardless of case,
// and has at each mark a non-ASCII letter that the code page can hold. The entry's own spelling
// then replaces the component, so d, mark, x becomes DжX. A single component with no fitting
// entry, or with several, leaves the whole line as it was.
TEST(ReaperIni, LinesRebuiltFromTheFolders) {
    struct Case {
        std::string line;  // as read, before the terminator
        std::string want;  // as written; "" when left unchanged
    } cases[] = {
        {"p=C:\\Users\\" + lost("Ира") + "\\Music\\a.rpp", ansi("p=C:\\Users\\Ира\\Music\\a.rpp")},
        {"p=c:\\users\\" + lost("Ира") + "\\music\\" + ansi("з") + lost("а") + ansi("ПИСЬ.rpp"),
         ansi("p=c:\\users\\Ира\\music\\Запись.rpp")},
        {"p=C:\\Case\\d" + lost("ж") + "x", ansi("p=C:\\Case\\DжX")},
        {"p=\"C:\\Users\\" + lost("Ира") + "\\Music\"", ansi("p=\"C:\\Users\\Ира\\Music\"")},
        {"p=C:/Users/" + lost("Ира") + "/", ansi("p=C:/Users/Ира/")},
        {"p=C:\\" + lost("Проекты") + "\\" + lost("Том") + "\\x.rpp", ansi("p=C:\\Проекты\\Том\\x.rpp")},
        {"p=\\Data\\" + lost("Ёж"), ansi("p=\\Data\\Ёж")},
        {"p=/unix/" + lost("Дом"), ansi("p=/unix/Дом")},
        {lost("ключ") + "=C:\\Users\\" + lost("Ира"), lost("ключ") + ansi("=C:\\Users\\Ира")},
        {"p=C:\\Users\\" + lost("Ира") + "=x", ""},                // "=" inside a name: no such entry
        {"p=C:\\" + lost("Двое") + "\\" + lost("Лёва"), ""},        // two entries fit
        {"p=C:\\Двое\\" + lost("Лёва"), ""},                        // kept letters are cp1251 too
        {"p=" + ansi("C:\\Двое\\Л") + lost("ё") + "ва", ""},         // Лёва and Лева both fit
        {"p=" + ansi("C:\\Двое\\") + lost("Я") + "b", ""},          // Ab: an ASCII letter where one was lost
        {"p=" + ansi("C:\\Двое\\") + lost("Aяя"), ""},              // right letters, wrong length
        {"p=E:\\" + lost("Один") + "\\" + lost("Ира"), ""},         // first component ambiguous
        {"p=C:\\Greek\\" + lost("Ω") + "mega", ""},                 // no cp1251 byte for Ω
        {"p=F:\\" + lost("Ира"), ""},                               // folder cannot be listed
        {"p=C:\\Users\\" + lost("Ира") + "\x98", ""},               // undefined in cp1251
        {"p=Music\\" + lost("Ира"), ""},                            // relative
        {"p=C:" + lost("Ира"), ""},                                 // drive without separator
        {"p=CD:\\" + lost("Ира"), ""},
        {"p=\"" + lost("Ира"), ""},                                 // a lone quote is no quoting
        {"[" + lost("Ира") + "]", ""},                              // no "="
        {"p=", ""},
    };
    for (const auto& c : cases) {
        // Lossy decoding, since one of the lines holds a byte that cp1251 does not define.
        const std::string label = to_utf8(codepage::decode_lossy(c.line, "cp1251"));
        FakeFolders f = windows_tree();
        std::string line = c.line;
        // Without a mark the line would count as neither fixed nor left, while the checks below
        // expect one line left.
        if (line == "p=") line = "p=" + std::string(BAD);  // a value of one lost letter: relative
        Repaired r = fix_bytes(line + "\r\n", "cp1251", f.fn());
        if (c.want.empty()) {
            EXPECT_EQ(r.data, line + "\r\n") << label;
            EXPECT_EQ(r.left, 1) << label;
            EXPECT_EQ(r.fixed, 0) << label;
        } else {
            EXPECT_EQ(r.data, c.want + "\r\n") << label;
            EXPECT_EQ(r.fixed, 1) << label;
        }
    }
}

TEST(ReaperIni, ResolveListsOnlyDamagedComponents) {
    FakeFolders f = windows_tree();
    EXPECT_EQ(resolve(U"C:\\Users\\\uFFFD\uFFFD\uFFFD\\Music\\a.rpp", f.fn()), U"C:\\Users\\Ира\\Music\\a.rpp");
    // Music and a.rpp follow the damaged component but cause no further listing.
    EXPECT_EQ(f.asked, std::vector<ustr>{U"C:\\Users\\"});
    f.asked.clear();
    EXPECT_EQ(resolve(U"\uFFFD\uFFFD\uFFFD", f.fn()), U"Ира");  // the current folder
    EXPECT_EQ(f.asked, std::vector<ustr>{U"."});
    // Four marks fit both Один and Иной, so the whole path has no result, whatever its second
    // component holds.
    EXPECT_EQ(resolve(U"E:\\\uFFFD\uFFFD\uFFFD\uFFFD\\\uFFFD", f.fn()), std::nullopt);
    EXPECT_EQ(resolve(U"C:\\x\\y", f.fn()), U"C:\\x\\y");
    // Characters with a meaning in patterns are taken literally.
    f.dirs[U"C:\\r\\"] = {U"a.b(Ж)", U"aXb(Ж)"};
    // Read as a pattern, the dot would let aXb(Ж) fit as well and make the component ambiguous.
    EXPECT_EQ(resolve(U"C:\\r\\a.b(\uFFFD)", f.fn()), U"C:\\r\\a.b(Ж)");
}

TEST(ReaperIni, LineEndsSurviveByteForByte) {
    FakeFolders f = windows_tree();
    const std::string d = lost("Ира");
    // Mixes CR LF, lone CR, lone LF, empty lines and a last line without an end in one buffer.
    const std::string in = "[REAPER]\r\na=C:\\Users\\" + d + "\rb=rel" + d + "\nc=C:\\Users\\" + d +
                           "\\Music\r\n\n" + ansi("z=Тест") + "\r\rd=C:\\Users\\" + d;
    Repaired r = fix_bytes(in, "cp1251", f.fn());
    const std::string i = ansi("Ира");
    EXPECT_EQ(r.data, "[REAPER]\r\na=C:\\Users\\" + i + "\rb=rel" + d + "\nc=C:\\Users\\" + i + "\\Music\r\n\n" +
                          ansi("z=Тест") + "\r\rd=C:\\Users\\" + i);
    // Lines a, c and d are rewritten, b is relative and stays damaged, and z holds intact cp1251
    // text that counts in neither total.
    EXPECT_EQ(r.fixed, 3);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(fix_bytes("", "cp1251", f.fn()).data, "");
}

namespace {

// A damaged reaper.ini beside a real folder tree with Cyrillic names.
struct IniTree {
    // Must be declared before ini and root, which are initialised from it.
    test::TempDir dir{"slv-ini"};
    std::string ini = (dir / "reaper.ini").string();
    std::string root = dir.path().string();
    IniTree() {
        fs::create_directories(dir / "Иван/Проекты");
        test::write_text(dir / "Иван/Проекты/глава.rpp", "");
    }
    // Damages only the three components below root: 4, 7 and 5 marks, the last with its ".rpp"
    // kept. Each has exactly one fitting entry in the tree, so the line can be repaired in full.
    std::string damaged_line(const std::string& key) {
        return key + "=" + root + "/" + lost("Иван") + "/" + lost("Проекты") + "/" + lost("глава") + ".rpp\r\n";
    }
    std::string repaired_line(const std::string& key) { return key + "=" + root + ansi("/Иван/Проекты/глава.rpp") + "\r\n"; }
    bool exists(const char* suffix) const { return fs::exists(os::u8path(ini + suffix)); }
};

}  // namespace

// Three runs on one file. The first repairs it and makes the backup, the second finds only a line
// it cannot repair, and the third repairs a new line. The backup must still hold the content from
// before the first run, or a later repair would destroy the only untouched copy.
TEST(ReaperIni, FixReplacesTheFileAndKeepsTheFirstBackup) {
    if (!russian_ansi()) GTEST_SKIP() << NOT_RUSSIAN;
    IniTree t;
    // The section line has marks but no "=", so it can never be repaired: one line fixed, one
    // left.
    const std::string before = "[REAPER]\r\n" + t.damaged_line("lastproject") + "[" + lost("Ира") + "]\r\n";
    test::write_text(t.ini, before);
    EXPECT_EQ(fix(t.ini), std::make_pair(1L, 1L));
    EXPECT_EQ(test::read_text(t.ini), "[REAPER]\r\n" + t.repaired_line("lastproject") + "[" + lost("Ира") + "]\r\n");
    EXPECT_EQ(test::read_text(t.ini + ".slv-backup"), before);
    EXPECT_FALSE(t.exists(".slv"));

    // Again: nothing left to repair, nothing written.
    const std::string after = test::read_text(t.ini);
    EXPECT_EQ(fix(t.ini), std::make_pair(0L, 1L));
    EXPECT_EQ(test::read_text(t.ini), after);

    // A later repair leaves the first backup alone.
    test::write_text(t.ini, after + t.damaged_line("recent1"));
    EXPECT_EQ(fix(t.ini), std::make_pair(1L, 1L));
    EXPECT_EQ(test::read_text(t.ini), after + t.repaired_line("recent1"));
    EXPECT_EQ(test::read_text(t.ini + ".slv-backup"), before);
}

TEST(ReaperIni, FixWritesNothingWithoutARepair) {
    if (!russian_ansi()) GTEST_SKIP() << NOT_RUSSIAN;
    IniTree t;
    test::write_text(t.ini, ansi("[REAPER]\r\nlastproject=C:\\Проекты\\a.rpp\r\n"));
    EXPECT_EQ(fix(t.ini), std::make_pair(0L, 0L));
    // Root has no three-letter Cyrillic entry and the second value is relative, so both lines are
    // left. With nothing fixed, neither the backup nor the temporary file may appear.
    test::write_text(t.ini, "a=" + t.root + "/" + lost("Нет") + "\r\nb=" + lost("Ира") + "\r\n");
    EXPECT_EQ(fix(t.ini), std::make_pair(0L, 2L));
    EXPECT_FALSE(t.exists(".slv-backup"));
    EXPECT_FALSE(t.exists(".slv"));
    // A missing file is reported by exception, not through the counters; cli turns it into a
    // message.
    EXPECT_THROW(fix(t.root + "/missing.ini"), std::system_error);
}

namespace {

// The command's clock, process list and hand-over, all injected.
struct FakeHost {
    double t = 0;
    // Goes down by one with each question; a negative value never changes and means that REAPER
    // runs for ever.
    long running_answers = 0;  // how many questions REAPER is still seen running
    bool detach_ok = false;
    std::vector<std::string> detached;
    std::vector<std::string> events;  // "?" a question, "sleep N"
    std::vector<std::string> lines;
    // Taken before the constructor body installs the fakes, so that the destructor can put the
    // previous platform back.
    Platform saved = platform();
    FakeHost() {
        // These functions capture this, so the object must not be copied or moved while they are
        // installed.
        platform() = Platform{
            [this] {
                events.push_back("?");
                if (running_answers == 0) return false;
                if (running_answers > 0) --running_answers;
                return true;
            },
            [this](const std::string& ini) {
                detached.push_back(ini);
                return detach_ok;
            },
            [this] { return t; },
            [this](double s) {
                // Only the fake clock moves, so a wait of a whole day passes at once. Equal sleeps
                // directly after one another are recorded as one event.
                t += s;
                if (events.empty() || events.back() != "sleep " + std::to_string(int(s)))
                    events.push_back("sleep " + std::to_string(int(s)));
            },
        };
        capture_out([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~FakeHost() {
        // Runs even when a test stops early, so later tests never call functions that point into a
        // dead object.
        platform() = saved;
        capture_out(nullptr);
    }
};

}  // namespace

// Only --wait makes the command ask about REAPER. Without --detached it first tries the hand-over,
// and on success it returns 0 with no output and no repair of its own. When the hand-over fails,
// the same process waits: running = 2 gives two positive answers, each followed by 3 s, then a
// negative one and a pause of 2 s, 8 s in all before the repair.
TEST(ReaperIniCommand, OutcomesAndWaiting) {
    if (!russian_ansi()) GTEST_SKIP() << NOT_RUSSIAN;
    IniTree t;
    const std::string good = "[REAPER]\r\n" + t.damaged_line("lastproject");
    struct Case {
        const char* what;
        std::vector<std::string> args;  // "INI" stands for the file
        long running;
        bool detach_ok;
        int status;
        std::vector<std::string> lines;
        std::vector<std::string> events;
        // True when detach was called, even if it then failed.
        bool handed_over;
    } cases[] = {
        {"no arguments", {}, 0, false, 2, {}, {}, false},
        {"only the path", {"INI"}, 5, false, 0, {"reaper.ini: починено строк 1, не удалось 0"}, {}, false},
        {"--detached alone", {"INI", "--detached", "x"}, 5, false, 0, {"reaper.ini: починено строк 1, не удалось 0"}, {}, false},
        {"handed over", {"INI", "--wait"}, 0, true, 0, {}, {}, true},
        {"hand-over failed", {"INI", "x", "--wait"}, 2, false, 0,
         {"reaper.ini: починено строк 1, не удалось 0"}, {"?", "sleep 3", "?", "sleep 3", "?", "sleep 2"}, true},
        {"already detached", {"INI", "--detached", "--wait"}, 0, true, 0,
         {"reaper.ini: починено строк 1, не удалось 0"}, {"?", "sleep 2"}, false},
        {"REAPER never closes", {"INI", "--wait", "--detached"}, -1, false, 1, {}, {"?", "sleep 3"}, false},
    };
    for (const auto& c : cases) {
        // The previous case may have repaired the file and left a backup, so both are reset.
        test::write_text(t.ini, good);
        fs::remove(os::u8path(t.ini + ".slv-backup"));
        FakeHost h;
        h.running_answers = c.running;
        h.detach_ok = c.detach_ok;
        std::vector<std::string> args;
        for (auto& a : c.args) args.push_back(a == "INI" ? t.ini : a);
        EXPECT_EQ(cli(args), c.status) << c.what;
        EXPECT_EQ(h.lines, c.lines) << c.what;
        EXPECT_EQ(h.detached.size(), c.handed_over ? 1u : 0u) << c.what;
        if (c.running == -1) {
            // Questions every 3 s until more than 24 hours have passed; the file untouched.
            EXPECT_EQ(h.events.front(), "?");
            EXPECT_EQ(std::count(h.events.begin(), h.events.end(), "sleep 2"), 0);
            // At 3 s each, 28800 sleeps reach exactly 86400, which is not yet past the limit; one
            // more gives 86403, the largest value the next check allows.
            EXPECT_GT(h.t, WAIT_LIMIT);
            EXPECT_LE(h.t, WAIT_LIMIT + POLL);
            EXPECT_EQ(test::read_text(t.ini), good);
        } else {
            EXPECT_EQ(h.events, c.events) << c.what;
        }
    }
}

TEST(ReaperIniCommand, FileErrorsAreOneLine) {
    test::TempDir dir("slv-ini");
    FakeHost h;
    const std::string missing = (dir / "нет.ini").string();
    EXPECT_EQ(cli({missing}), 1);
    EXPECT_EQ(h.lines, std::vector<std::string>{"reaper.ini: не удалось прочитать или записать файл «" + missing +
                                                "»: такой папки или файла нет."});
#ifndef _WIN32
    // A device is never read: it has no end.
    h.lines.clear();
    EXPECT_EQ(cli({"/dev/zero"}), 1);
    EXPECT_EQ(h.lines, std::vector<std::string>{"reaper.ini: не удалось прочитать или записать файл «/dev/zero»: "
                                                "это устройство, а не обычный файл."});
#endif
    // The first argument is always the path.
    h.lines.clear();
    EXPECT_EQ(cli({"--wait"}), 1);
    ASSERT_EQ(h.lines.size(), 1u);
    EXPECT_EQ(h.lines[0], "reaper.ini: не удалось прочитать или записать файл «--wait»: такой папки или файла нет.");
    // Proves that "--wait" in first place did not act as an option: nothing in this test asked
    // about REAPER or slept.
    EXPECT_TRUE(h.events.empty());
}

TEST(ReaperIniCommand, WindowsHandOverScript) {
    // The apostrophe and the Cyrillic letters are there on purpose: the first would end a
    // single-quoted PowerShell string unless doubled, the second must survive the encoding.
    const std::string exe = "C:\\Users\\O'Нил\\selvarin\\selvarinw.exe";
    const std::string launcher = "C:\\Users\\O'Нил\\selvarin\\slv_run.cmd";
    const std::string ini = "C:\\Users\\O'Нил\\AppData\\Roaming\\REAPER\\reaper.ini";
    const std::string line = _relaunch_line(exe, launcher, ini);
    // The "-P" pair is dropped by entry_args before the command is dispatched, and --detached
    // keeps the new process from handing over again.
    EXPECT_EQ(line, "\"" + exe + "\" -P \"" + launcher + "\" --fix-reaper-ini \"" + ini + "\" --wait --detached");
    const std::string script = _ps_script(line);
    // The double quotes stay as they are; only the apostrophes change. The script ends with the
    // method's return value as its exit status, so a failed creation can be told from a successful
    // one.
    EXPECT_EQ(script,
              "$r = Invoke-CimMethod -ClassName Win32_Process -MethodName Create -Arguments "
              "@{CommandLine='\"C:\\Users\\O''Нил\\selvarin\\selvarinw.exe\" -P "
              "\"C:\\Users\\O''Нил\\selvarin\\slv_run.cmd\" --fix-reaper-ini "
              "\"C:\\Users\\O''Нил\\AppData\\Roaming\\REAPER\\reaper.ini\" --wait --detached'}; exit $r.ReturnValue");
    // The encoded command is the script as UTF-16-LE, in base64.
    const std::string b64 = _ps_encoded(script);
    // Decoding gives three bytes for four characters, so the encoded length is room enough.
    std::string raw(b64.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                            reinterpret_cast<const unsigned char*>(b64.data()), int(b64.size()));
    ASSERT_GT(n, 0);
    // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte per "=" has to come off.
    // For "YQBiAA==" it returns 6, and minus 2 leaves the 4 bytes of two UTF-16 units.
    raw.resize(size_t(n) - std::count(b64.end() - 2, b64.end(), '='));
    EXPECT_EQ(to_utf8(from_utf16le(raw)), script);
    EXPECT_EQ(_ps_encoded("ab"), "YQBiAA==");
}

// The real program hands the repair to a process of its own and returns at once.
TEST(ReaperIniCommand, ProgramRepairsInADetachedProcess) {
    const fs::path exe = test::binary_dir() / "selvarin";
    if (!fs::exists(exe)) GTEST_SKIP() << "the program is not built";
    IniTree t;
    const std::string before = t.damaged_line("lastproject");
    test::write_text(t.ini, before);
    os::RunOptions o;
    o.cwd = t.dir.path();
    // The ini is named relative to the working folder, so the hand-over must lead the new process
    // to the same file.
    auto r = os::run({exe.string(), "--fix-reaper-ini", "reaper.ini", "--wait"}, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // REAPER does not run here: the detached run pauses 2 s, then repairs.
    for (int i = 0; i < 200 && !t.exists(".slv-backup"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The backup appears before the new content, so it does not yet mean that the repair is done.
    // This second wait, up to 5 s after the first one's 10 s, covers the gap.
    for (int i = 0; i < 100 && test::read_text(t.ini) == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(test::read_text(t.ini), t.repaired_line("lastproject"));
    EXPECT_EQ(test::read_text(t.ini + ".slv-backup"), before);

    // Run again in the foreground: nothing to do, the backup stays.
    r = os::run({exe.string(), "--fix-reaper-ini", t.ini}, o);
    EXPECT_EQ(r.status, 0);
    // The summary is printed even when there was nothing to repair.
    EXPECT_EQ(r.out, "reaper.ini: починено строк 0, не удалось 0\n");
    EXPECT_EQ(test::read_text(t.ini), t.repaired_line("lastproject"));
    EXPECT_EQ(test::read_text(t.ini + ".slv-backup"), before);
}

}  // namespace slv::host::reaperini
