/*
 * Checks the path rules, the folder sources, the liveness score, the save log and the final choice
 * of the desktop against a Windows machine held in memory, so Windows cases run on other systems
 * too. FakeWindows installs itself in platform() when built and puts the old one back when
 * destroyed; its functions read the live members, so a test can change files, registry or shell
 * answer between two calls. The logs are real files in a temporary folder. The last test, left out
 * on Windows, uses real_platform() with HOME set to a temporary folder.
 */
#include "host/desktop.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

#include "os/os.h"
#include "support/support.h"

namespace slv::host::desktop {
namespace fs = std::filesystem;


// GoogleTest finds this printer by argument-dependent lookup, so it must stay in the namespace of
// Liveness and outside the unnamed one below. Without it a failed comparison would print raw
// bytes.
void PrintTo(const Liveness& l, std::ostream* os) {
    *os << "(" << l.score << ", " << l.items << ", " << (l.days ? std::to_string(*l.days) : "none") << ", "
        << std::to_string(l.newest) << ")";
}

namespace {

const double NOW = 1.8e9;
const double DAY = 86400;

// A Windows machine for the duration of one test: a case-insensitive file
// tree, environment, shell answer, registry and save log, all in memory.
struct FakeWindows {
    // An empty stamp stands for an entry whose status cannot be read; the folders that dir() adds
    // have an empty one.
    struct Node {
        std::string path;
        bool dir;
        std::optional<double> stamp;
    };
    std::vector<Node> nodes;  // in the order the file system lists them
    std::map<std::string, std::string> env{{"USERPROFILE", "C:\\Users\\Bob"}};
    std::string shell;
    std::map<std::string, std::map<std::string, std::string>> reg;  // key -> value -> data
    std::set<std::string> saved;
    Platform old = platform();

    FakeWindows() {
        // The initialisers are positional and must keep the field order of Platform: win, getenv,
        // home, is_dir, is_file, list, stamp, now, shell_desktop, reg_read, reg_subkeys, mine.
        // Most capture this, so a FakeWindows must not be copied or moved while it is in use.
        platform() = Platform{
            true,
            [this](const std::string& n) -> std::optional<std::string> {
                auto it = env.find(n);
                if (it == env.end()) return std::nullopt;
                return it->second;
            },
            [] { return std::string("C:\\Users\\Bob"); },
            [this](const std::string& p) { return find(p) && find(p)->dir; },
            [this](const std::string& p) { return find(p) && !find(p)->dir; },
            [this](const std::string& p) -> std::optional<std::vector<std::string>> {
                // An unknown path or a file gives nothing rather than an empty list, so a folder
                // that cannot be listed stays distinct from an empty one. Parents are compared by
                // key, so C:/d/ lists the entries of C:\D.
                const Node* d = find(p);
                if (!d || !d->dir) return std::nullopt;
                std::vector<std::string> names;
                for (auto& n : nodes)
                    if (_key(dirname(n.path, true), true) == _key(p, true)) names.push_back(basename(n.path, true));
                return names;
            },
            [this](const std::string& p) -> std::optional<double> {
                const Node* n = find(p);
                return n ? n->stamp : std::nullopt;
            },
            [] { return NOW; },
            [this] { return shell; },
            [this](const std::string& k, const std::string& v) {
                auto key = reg.find(k);
                if (key == reg.end()) throw std::runtime_error("no key " + k);
                auto val = key->second.find(v);
                if (val == key->second.end()) throw std::runtime_error("no value " + v);
                return val->second;
            },
            [this](const std::string& k) {
                std::vector<std::string> subs;
                // Only an entry with exactly this name opens the key: adding acc\Business1 alone
                // does not create acc, so a test must set reg[acc] itself. Subkeys come out in the
                // map's sorted order.
                bool open = false;
                for (auto& [name, values] : reg) {
                    if (name == k) open = true;
                    if (name.size() > k.size() + 1 && name.compare(0, k.size() + 1, k + "\\") == 0)
                        subs.push_back(name.substr(k.size() + 1));
                }
                if (!open) throw std::runtime_error("no key " + k);
                return subs;
            },
            [this] { return saved; },
        };
    }
    ~FakeWindows() { platform() = old; }

    const Node* find(const std::string& p) const {
        for (auto& n : nodes)
            if (_key(n.path, true) == _key(p, true)) return &n;
        return nullptr;
    }
    // A folder and its parents.
    void dir(const std::string& p) {
        if (find(p)) return;
        std::string parent = dirname(p, true);
        if (parent != p) dir(parent);
        nodes.push_back({p, true, std::nullopt});
    }
    void file(const std::string& p, std::optional<double> stamp = NOW - DAY) {
        dir(dirname(p, true));
        nodes.push_back({p, false, stamp});
    }
};

const std::string PROFILE = "C:\\Users\\Bob\\Desktop";

}  // namespace

TEST(DesktopPath, WindowsKeys) {
    // Each pair is one folder spelled two ways: slash direction, a trailing slash, doubled
    // separators, dot parts and letter case, Cyrillic included, all vanish in the key. A .. at the
    // root has nothing to remove, so D:\..\x is d:\x.
    struct Case {
        const char* a;
        const char* b;  // same key as a
    } same[] = {
        {"C:/Users/Bob/Desktop/", "c:\\users\\bob\\desktop"},
        {"C:\\Users\\.\\Bob\\\\Docs\\..\\Desktop", "c:\\users\\bob\\desktop"},
        {"C:\\", "c:/"},
        {"\\\\Server\\Share\\Стол\\", "\\\\server\\share\\СТОЛ"},
        {"D:\\..\\x", "d:\\x"},
    };
    for (auto& c : same) EXPECT_EQ(_key(c.a, true), _key(c.b, true)) << c.a;
    EXPECT_EQ(_key("C:/Users/Bob/Desktop/", true), "c:\\users\\bob\\desktop");
    EXPECT_EQ(_key("C:\\", true), "c:\\");
    EXPECT_EQ(_key("", true), "");
    EXPECT_NE(_key("C:\\Users\\Bob", true), _key("C:\\Users\\Bobby", true));
    // The path shown keeps its case; only the key folds it.
    EXPECT_EQ(normpath("C:/Users//Bob/./Рабочий стол/", true), "C:\\Users\\Bob\\Рабочий стол");
    EXPECT_EQ(join("C:\\Users\\Bob", "Desktop", true), "C:\\Users\\Bob\\Desktop");
    EXPECT_EQ(join("C:\\Users\\Bob\\", "", true), "C:\\Users\\Bob\\");
    // No separator is put after a bare drive: C:x is relative to the drive's current folder, while
    // C:\x would be another place.
    EXPECT_EQ(join("C:", "x", true), "C:x");
    EXPECT_EQ(dirname("C:\\Users\\Bob", true), "C:\\Users");
    EXPECT_EQ(dirname("C:\\Users", true), "C:\\");
}

TEST(DesktopPath, PosixKeysKeepCase) {
    EXPECT_EQ(_key("/home//bob/./Desktop/../Стол/", false), "/home/bob/Стол");
    EXPECT_NE(_key("/home/bob/Desktop", false), _key("/home/bob/desktop", false));
    EXPECT_EQ(_key("", false), "");
    EXPECT_EQ(join("/home/bob", "Desktop", false), "/home/bob/Desktop");
    EXPECT_EQ(join("/home/bob/Desktop", "", false), "/home/bob/Desktop/");
    EXPECT_EQ(dirname("/home/bob", false), "/home");
    EXPECT_EQ(dirname("/home", false), "/");
}

TEST(DesktopPath, ExpandVars) {
    std::map<std::string, std::string> env{{"USERPROFILE", "C:\\Users\\Bob"}, {"HOME", "/home/bob"}};
    auto get = [&](const std::string& n) -> std::optional<std::string> {
        auto it = env.find(n);
        if (it == env.end()) return std::nullopt;
        return it->second;
    };
    // A reference to an unset name and a lone % stay as written. Braces end the name, so ${HOME}x
    // is /home/bob and x. An apostrophe does not quote what follows: the reference after O'Brien
    // is still replaced.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"%USERPROFILE%\\Desktop", "C:\\Users\\Bob\\Desktop"},
        {"%NOSUCH%\\Desktop", "%NOSUCH%\\Desktop"},
        {"$HOME/Desktop", "/home/bob/Desktop"},
        {"${HOME}x", "/home/bobx"},
        {"$NOSUCH/x ${NOSUCH} 100%", "$NOSUCH/x ${NOSUCH} 100%"},
        {"C:\\Users\\O'Brien\\%USERPROFILE%", "C:\\Users\\O'Brien\\C:\\Users\\Bob"},
    };
    for (auto& c : cases) EXPECT_EQ(expandvars(c.in, get), c.out) << c.in;
}

TEST(DesktopSources, RegistryAndOneDriveAccounts) {
    FakeWindows w;
    const std::string usf = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
    const std::string acc = "Software\\Microsoft\\OneDrive\\Accounts";
    EXPECT_ANY_THROW(registry());
    EXPECT_ANY_THROW(onedrive_accounts());  // no Accounts key

    w.reg[usf]["Desktop"] = "%USERPROFILE%\\Desktop";
    EXPECT_EQ(registry(), "C:\\Users\\Bob\\Desktop");
    w.reg[usf]["Desktop"] = "%NOTSET%\\Desktop";
    EXPECT_EQ(registry(), "%NOTSET%\\Desktop");

    w.reg[acc] = {};
    EXPECT_TRUE(onedrive_accounts().empty());
    w.reg[acc + "\\Business1"]["UserFolder"] = "C:\\Users\\Bob\\OneDrive - Org";
    w.reg[acc + "\\Business2"] = {};  // no UserFolder: skipped, the next is still read
    w.reg[acc + "\\Business3"]["UserFolder"] = "";
    w.reg[acc + "\\Personal"]["UserFolder"] = "C:\\Users\\Bob\\OneDrive";
    // Business2 without the value and Business3 with an empty one both drop out; the rest keep the
    // order of the subkeys.
    EXPECT_EQ(onedrive_accounts(), (std::vector<std::string>{"C:\\Users\\Bob\\OneDrive - Org", "C:\\Users\\Bob\\OneDrive"}));
}

TEST(DesktopActivity, Liveness) {
    FakeWindows w;
    const std::string d = "C:\\D";
    struct Entry {
        const char* name;
        std::optional<double> stamp;
    };
    // The boundaries are inclusive: an age of exactly FRESH scores 40, one second more 20, though
    // both are 14 whole days. Days are rounded down, not towards zero: a stamp 100 seconds ahead
    // gives about -0.001 and so -1. An unreadable entry counts as an item without setting the
    // newest stamp; when it is alone, newest stays 0 and the age becomes NOW / DAY, 20833 days. A
    // missing folder and one with nothing counted give the same result.
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        Liveness want;
    } cases[] = {
        {"missing folder", {}, {-40, 0, std::nullopt, 0}},
        {"only desktop.ini", {{"desktop.ini", NOW}}, {-40, 0, std::nullopt, 0}},
        {"ini in any case, product items",
         {{"DESKTOP.INI", NOW}, {"Desktop.Ini", NOW}, {"Селварин отчёт.txt", NOW}},
         {-40, 0, std::nullopt, 0}},
        {"lower-case product name counts", {{"селварин.txt", NOW - DAY}}, {40, 1, 1, NOW - DAY}},
        {"saved items left out", {{"Книга", NOW}, {"Out.wav", NOW - 100 * DAY}}, {10, 1, 100, NOW - 100 * DAY}},
        {"fresh boundary", {{"a", NOW - FRESH}}, {40, 1, 14, NOW - FRESH}},
        {"one second older", {{"a", NOW - FRESH - 1}}, {20, 1, 14, NOW - FRESH - 1}},
        {"old boundary", {{"a", NOW - OLD}}, {20, 1, 90, NOW - OLD}},
        {"older", {{"a", NOW - OLD - 1}, {"b", std::nullopt}}, {10, 2, 90, NOW - OLD - 1}},
        {"future", {{"a", NOW + 100}}, {40, 1, -1, NOW + 100}},
        {"no status readable", {{"a", std::nullopt}}, {10, 1, long(NOW / DAY), 0.0}},
    };
    // The set holds keys, not paths, so this spelling matches the entry C:\D\Книга. With that
    // entry left out, Out.wav sets the age and the score is 10 in spite of the fresh stamp.
    std::set<std::string> mine{_key("c:/d/КНИГА/", true)};
    for (auto& c : cases) {
        // Cases share one machine, so the tree is emptied first. The folder is added explicitly
        // because a case without entries would otherwise have no folder at all.
        w.nodes.clear();
        if (std::string(c.what) != "missing folder") w.dir(d);
        for (auto& e : c.entries) w.file(d + "\\" + e.name, e.stamp);
        EXPECT_EQ(_liveness(d, NOW, mine), c.want) << c.what;
    }
}

TEST(DesktopActivity, SaveLog) {
    FakeWindows w;
    test::TempDir tmp("slv-desk");
    const std::string log = (tmp / "a" / "b" / os::u8path("сохранено на стол.txt")).string();
    EXPECT_TRUE(_mine(log).empty());
    remember("C:\\Users\\Bob\\Desktop\\Книга", log);
    remember("C:\\Users\\Bob\\Desktop\\Книга", log);
    remember("C:\\Users\\Bob\\Desktop\\x.wav", log);
    // Appending does not look for duplicates, so the repeated path is in the file twice; _mine()
    // folds both into one key.
    EXPECT_EQ(test::read_text(log),
              "C:\\Users\\Bob\\Desktop\\Книга\nC:\\Users\\Bob\\Desktop\\Книга\nC:\\Users\\Bob\\Desktop\\x.wav\n");
    EXPECT_EQ(_mine(log), (std::set<std::string>{"c:\\users\\bob\\desktop\\книга", "c:\\users\\bob\\desktop\\x.wav"}));

    // Trimmed, any line end, other case and slashes; an undecodable line is skipped.
    test::write_text(log, "  c:/users/bob/desktop/КНИГА/ \r\n\r\n\xff\xfe bad\rC:\\A\\b");
    EXPECT_EQ(_mine(log), (std::set<std::string>{"c:\\users\\bob\\desktop\\книга", "c:\\a\\b"}));

    // A log that cannot be created is no error.
    test::write_text(tmp / "file", "");
    // A regular file stands where the log's folder should be, so the log cannot be created, and
    // remember() has to return without throwing.
    remember("x", (tmp / "file" / "log.txt").string());
    EXPECT_TRUE(_mine((tmp / "file" / "log.txt").string()).empty());
}

TEST(DesktopChoice, ShellAndRegistryAgreeOnAnEmptyFolder) {
    FakeWindows w;
    w.file("D:\\Desk\\desktop.ini");
    w.file(PROFILE + "\\desktop.ini");
    w.file(PROFILE + "\\notes.txt", NOW - DAY);
    w.env["DD"] = "D:";
    // %DD%/DESK/ expands to D:/DESK/ and has the key of D:\Desk, so both sources share one row,
    // shown in the shell's spelling. Shell 50, registry 40 and desktop.ini 10, less 40 for no
    // counted items, make 60; the profile gets 0 as a source, 10 for desktop.ini and 40 for a
    // change within FRESH, which makes 50.
    auto [chosen, rows] = choose("C:\\Users\\Bob", "D:\\Desk", "%DD%/DESK/", {}, NOW, std::set<std::string>{});
    EXPECT_EQ(chosen, "D:\\Desk");
    EXPECT_EQ(explain(rows),
              "  60  D:\\Desk  [windows, реестр]  вещей: 0\n"
              "  50  C:\\Users\\Bob\\Desktop  [профиль]  вещей: 1, правка 1 дн. назад");

    // Without its desktop.ini the folder ties at 50; the recently changed one wins.
    w.nodes.erase(w.nodes.begin() + 2);
    ASSERT_FALSE(w.find("D:\\Desk\\desktop.ini"));
    std::tie(chosen, rows) = choose("C:\\Users\\Bob", "D:\\Desk", "%DD%/DESK/", {}, NOW, std::set<std::string>{});
    EXPECT_EQ(chosen, PROFILE);
    EXPECT_EQ(explain(rows),
              "  50  C:\\Users\\Bob\\Desktop  [профиль]  вещей: 1, правка 1 дн. назад\n"
              "  50  D:\\Desk  [windows, реестр]  вещей: 0");

    // The saved items do not make the profile look used.
    auto mine = std::set<std::string>{_key(PROFILE + "\\notes.txt", true)};
    // With no registry answer D:\Desk has 50 - 40 = 10. The profile's notes.txt is in mine, so
    // nothing counts there and it falls to 10 - 40 = -30.
    std::tie(chosen, rows) = choose("C:\\Users\\Bob", "D:\\Desk", "", {}, NOW, mine);
    EXPECT_EQ(chosen, "D:\\Desk");
    EXPECT_EQ(rows.at(1).total, -30);
}

TEST(DesktopChoice, OtherProfilesAreRefused) {
    FakeWindows w;
    w.dir("C:\\Users\\Other\\Desktop");
    w.dir("C:\\Users\\Public\\Desktop");
    w.dir("C:\\Users\\Bob\\Elsewhere\\Desktop");
    auto [chosen, rows] = choose("C:\\Users\\Bob", "C:\\Users\\Other\\Desktop", "C:\\Users\\Public\\Desktop");
    EXPECT_EQ(chosen, PROFILE);  // nothing admitted, the profile's folder all the same
    EXPECT_TRUE(rows.empty());
    // The public desktop is refused even when Public is the home passed in.
    std::tie(chosen, rows) = choose("C:\\Users\\Public", "C:\\Users\\Public\\Desktop");
    EXPECT_TRUE(rows.empty());
    std::tie(chosen, rows) = choose("C:\\Users\\Bob", "C:\\Users\\Bob\\Elsewhere\\Desktop");
    EXPECT_EQ(chosen, "C:\\Users\\Bob\\Elsewhere\\Desktop");
}

TEST(DesktopChoice, OneDriveFoldersAndTieBreaks) {
    FakeWindows w;
    w.dir("C:\\Users\\Bob\\OneDrive\\Desktop");
    w.dir("C:\\Users\\Bob\\OneDrive\\Рабочий стол");
    w.file("C:\\Users\\Bob\\OneDrive - Org\\Desktop\\desktop.ini");
    w.file("C:\\Users\\Bob\\OneDrive - Org\\Рабочий стол\\desktop.ini");
    w.file("C:\\Users\\Bob\\OneDriveTemp");  // a file, not a root with folders
    w.file(PROFILE + "\\desktop.ini");
    // The empty account is skipped and the other is normalised. An account folder brings 40, less
    // 40 for an empty desktop: 0. OneDrive - Org is found in the home folder and not named by an
    // account, so it brings 0 and ends at 10 - 40 = -30, like the profile.
    auto [chosen, rows] = choose("C:\\Users\\Bob", "", "", {"", "C:/Users/Bob/OneDrive/"}, NOW, std::set<std::string>{});
    // Equal totals and stamps: the profile's folder before the unsynced ones,
    // then the order of admission.
    EXPECT_EQ(explain(rows),
              "   0  C:\\Users\\Bob\\OneDrive\\Desktop  [onedrive]  вещей: 0\n"
              "   0  C:\\Users\\Bob\\OneDrive\\Рабочий стол  [onedrive]  вещей: 0\n"
              " -30  C:\\Users\\Bob\\Desktop  [профиль]  вещей: 0\n"
              " -30  C:\\Users\\Bob\\OneDrive - Org\\Desktop  [папка OneDrive]  вещей: 0\n"
              " -30  C:\\Users\\Bob\\OneDrive - Org\\Рабочий стол  [папка OneDrive]  вещей: 0");
    EXPECT_EQ(chosen, "C:\\Users\\Bob\\OneDrive\\Desktop");

    // Liveness alone lifts an unsynced folder.
    w.file("C:\\Users\\Bob\\OneDrive - Org\\Рабочий стол\\глава.wav", NOW - 2 * DAY);
    std::tie(chosen, rows) = choose("C:\\Users\\Bob", "", "", {"C:\\Users\\Bob\\OneDrive"}, NOW, std::set<std::string>{});
    EXPECT_EQ(chosen, "C:\\Users\\Bob\\OneDrive - Org\\Рабочий стол");
    // Nothing for the source, 10 for desktop.ini and 40 for a change two days old make 50, enough
    // to pass the account's folders at 0.
    EXPECT_EQ(rows[0].total, 50);
    EXPECT_EQ(rows[0].days, 2);
}

TEST(DesktopChoice, WhereWritesTheChoiceLog) {
    FakeWindows w;
    test::TempDir tmp("slv-desk");
    const std::string log = (tmp / "рабочий стол выбор.txt").string();

    // No source answers, no profile folder.
    EXPECT_EQ(where(true, "", log), PROFILE);
    EXPECT_EQ(test::read_text(log), "Выбран: C:\\Users\\Bob\\Desktop\n\nКандидаты (очки, папка, кто указал):\n\n");

    w.file("D:\\Desk\\desktop.ini");
    w.file(PROFILE + "\\desktop.ini");
    w.file(PROFILE + "\\notes.txt", NOW - DAY);
    w.shell = "d:\\desk";
    w.reg["Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders"]["Desktop"] = "D:\\Desk";
    EXPECT_EQ(where(true, "", log), "d:\\desk");
    EXPECT_EQ(test::read_text(log),
              "Выбран: d:\\desk\n\nКандидаты (очки, папка, кто указал):\n"
              "  60  d:\\desk  [windows, реестр]  вещей: 0\n"
              "  50  C:\\Users\\Bob\\Desktop  [профиль]  вещей: 1, правка 1 дн. назад\n");

    // Without platform queries: the profile's folder, and no log.
    fs::remove(os::u8path(log));
    EXPECT_EQ(where(false, "", log), PROFILE);
    EXPECT_FALSE(fs::exists(os::u8path(log)));
    EXPECT_EQ(where(false, "E:\\Home"), "E:\\Home\\Desktop");

    // A log that cannot be written does not stop the choice.
    EXPECT_EQ(where(true, "", (tmp / "нет" / "log.txt").string()), "d:\\desk");

    // The separators after the token, one here and two in the next line, give way to a single one;
    // the rest of the path is kept as written, so its / stays.
    EXPECT_EQ(resolve("@DESKTOP@/Книга/глава.wav"), "d:\\desk\\Книга/глава.wav");
    EXPECT_EQ(resolve("@DESKTOP@\\\\x.wav"), "d:\\desk\\x.wav");
    EXPECT_EQ(resolve("@DESKTOP@"), "d:\\desk\\");
    EXPECT_EQ(resolve("C:\\out\\@DESKTOP@x.wav"), "C:\\out\\@DESKTOP@x.wav");
    EXPECT_EQ(resolve(""), "");
    resolve("@DESKTOP@x", log);
    // The log was removed above, so finding it again shows that resolve() passes its log on to
    // where(). rfind with position 0 tests for a prefix.
    EXPECT_EQ(test::read_text(log).rfind("Выбран: d:\\desk\n", 0), 0u);
}

#ifndef _WIN32
// The real Linux answers, through the module's own program entry.
TEST(DesktopChoice, ProgramWritesTheXdgDesktop) {
    test::TempDir home("slv-desk-home");
    fs::create_directories(home / ".config");
    // $HOME in this file has to be replaced by the temporary home set below; XDG_CONFIG_HOME is
    // unset there because it could point away from this .config folder.
    test::write_text(home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n");
    fs::create_directories(home / "Desktop");
    test::write_text(home / "Desktop" / "old.txt", "");
    fs::create_directories(home / "Рабочий стол");
    test::write_text(home / "Рабочий стол" / "глава.wav", "");
    const auto old_home = os::getenv("HOME"), old_config = os::getenv("XDG_CONFIG_HOME");
    os::setenv("HOME", home.path().string());
    os::unsetenv("XDG_CONFIG_HOME");
    Platform saved = platform();
    // Built after the environment is changed. platform() and the environment are put back before
    // the checks, so later tests in the same process get their own settings.
    platform() = real_platform();
    const fs::path out = home / "folder.txt";
    int status = main({out.string()});
    int usage = main({});
    platform() = saved;
    old_home ? os::setenv("HOME", *old_home) : os::unsetenv("HOME");
    if (old_config) os::setenv("XDG_CONFIG_HOME", *old_config);
    EXPECT_EQ(status, 0);
    // The shell's folder (50 + 40) beats the profile's (0 + 40).
    EXPECT_EQ(test::read_text(out), (home / "Рабочий стол").string());
    EXPECT_EQ(usage, 2);
}
#endif

}  // namespace slv::host::desktop
