/*
 * Checks the desktop lookup, entry stamps, registry reads and process calls against the real
 * system: real files in temporary folders, real environment entries, a real child process. The
 * desktop cases steer the lookup only through HOME, XDG_CONFIG_HOME and user-dirs.dirs, and a
 * guard undoes the environment afterwards. The tests of XDG, the missing registry and the detached
 * start exist only off Windows; the stamp and process-name tests run on both and branch on WIN.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/desktop.h"
#include "os/os.h"
#include "os/process.h"
#include "support/support.h"

namespace slv::os {

namespace {

// Sets environment entries for one test and puts the old values back.
struct EnvGuard {
    // One element per call of set, in call order; an empty optional means the entry did not exist
    // and has to be unset again.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    void set(const std::string& k, const std::optional<std::string>& v) {
        saved.emplace_back(k, getenv(k));
        v ? setenv(k, *v) : unsetenv(k);
    }
    ~EnvGuard() {
        // Undone newest first. The desktop test sets XDG_CONFIG_HOME eight times, so the saved
        // list holds its own intermediate values too; only the reverse order ends on the value
        // from before the first call.
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
            it->second ? setenv(it->first, *it->second) : unsetenv(it->first);
    }
};

}  // namespace

#ifndef _WIN32
// The desktop of the freedesktop rules; Windows asks its known folder
// (os_win_test.cpp).
TEST(OsDesktop, XdgDesktopFolder) {
    test::TempDir home("slv-xdg");
    const std::string h = home.path().string();
    struct Case {
        const char* dirs;  // user-dirs.dirs, nullptr for none
        std::string want;
    } cases[] = {
        {nullptr, h + "/Desktop"},
        {"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Рабочий стол\"\n", h + "/Рабочий стол"},
        {"XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DESKTOP_DIR=\"/srv/общий стол\"\n", "/srv/общий стол"},
        {"XDG_DESKTOP_DIR=\"$HOME/\"\n", h},
        {"XDG_DESKTOP_DIR=\"$HOME/a\\\"b\"\n", h + "/a\"b"},
        {"XDG_DESKTOP_DIR=\"$HOME/old\"\nXDG_DESKTOP_DIR=\"$HOME/new\"\n", h + "/new"},
        {"#XDG_DESKTOP_DIR=\"$HOME/off\"\nXDG_DESKTOP_DIR=\"relative\"\n", h + "/Desktop"},
    };
    // Declared after the temporary folder, so the environment is put back before that folder's
    // object is destroyed.
    EnvGuard env;
    env.set("HOME", h);
    fs::create_directories(home / "conf");
    for (const auto& c : cases) {
        fs::remove(home / "conf" / "user-dirs.dirs");
        if (c.dirs) test::write_text(home / "conf" / "user-dirs.dirs", c.dirs);
        env.set("XDG_CONFIG_HOME", (home / "conf").string());
        EXPECT_EQ(known_desktop_folder(), c.want) << (c.dirs ? c.dirs : "(no file)");
    }
    // A relative XDG_CONFIG_HOME is not used: ~/.config is.
    fs::create_directories(home / ".config");
    test::write_text(home / ".config" / "user-dirs.dirs", "XDG_DESKTOP_DIR=\"$HOME/Стол\"\n");
    // HOME still points into the temporary folder, so the fallback reads the file just written and
    // not the real user's.
    env.set("XDG_CONFIG_HOME", "conf");
    EXPECT_EQ(known_desktop_folder(), h + "/Стол");
}
#endif

TEST(OsDesktop, EntryStampsDoNotFollowLinks) {
    test::TempDir dir("slv-stamp");
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    test::write_text(dir / "a.txt", "x");
    auto t = changed_or_created((dir / "a.txt").string());
    ASSERT_TRUE(t);
    // The clock was read before the write, and file systems round their stamps, hence a whole
    // minute of tolerance.
    EXPECT_NEAR(*t, now, 60);
    std::error_code ec;
    // The target is never created, so a lookup that followed the link would find nothing, while
    // the link's own status has a stamp.
    fs::create_symlink(dir / "gone", dir / "link", ec);
    // Windows lets only some accounts make links, and Wine none.
    if (WIN && ec) GTEST_SKIP() << "no symbolic link can be made here: " << ec.message();
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_TRUE(changed_or_created((dir / "link").string()));  // the link's own status
    EXPECT_FALSE(changed_or_created((dir / "gone").string()));
}

#ifndef _WIN32
TEST(OsDesktop, NoRegistryHere) {
    EXPECT_THROW(reg_read("Software\\Microsoft\\OneDrive\\Accounts\\Personal", "UserFolder"), Absent);
    EXPECT_THROW(reg_subkeys("Software\\Microsoft\\OneDrive\\Accounts"), Absent);
}
#endif

TEST(OsProcess, ProgramRunningByProcessName) {
    // Windows names a process by its image file (without ".exe"), Linux by
    // its command name.
    std::string self = WIN ? "slv_os_test" : "";
    // The kernel cuts this name to 15 characters; "slv_os_test" has 11 and arrives whole.
    if (!WIN) {
        std::ifstream f("/proc/self/comm");
        std::getline(f, self);
    }
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(program_running(self));
    std::string upper = self;
    // toupper is undefined for negative values, which a plain char above 127 can be.
    for (char& c : upper) c = char(std::toupper((unsigned char)c));
    EXPECT_TRUE(program_running(upper));
    // One character more must already fail: the whole name has to match, not just its beginning.
    EXPECT_FALSE(program_running(self + "x"));
    EXPECT_FALSE(program_running("reaper-never-runs"));
    EXPECT_EQ(own_executable().filename(), WIN ? "slv_os_test.exe" : "slv_os_test");
}

#ifndef _WIN32
// The POSIX hand-over; Windows starts the launcher instead.
TEST(OsProcess, DetachedStartLeavesOurSessionAndStreams) {
    test::TempDir dir("slv-detach");
    const fs::path report = dir / "report";
    // The report path becomes $0 of the script. The shell writes to a ".part" file and renames it,
    // so the report, once it exists, is complete.
    ASSERT_TRUE(start_detached({"sh", "-c",
                                "x=$(cat /proc/$$/stat); o=$(readlink /proc/$$/fd/1); "
                                "printf '%s|%s' \"$x\" \"$o\" > \"$0.part\"; mv \"$0.part\" \"$0\"",
                                report.string()}));
    // Waits at most 500 times 10 ms, about five seconds, as the start does not wait for the shell
    // to end.
    for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(fs::exists(report));
    // The text is the stat line, a "|" and the target of descriptor 1. Fields are counted from the
    // last ")" because the command name in the brackets may itself hold spaces or brackets.
    std::string text = test::read_text(report);
    // /proc/PID/stat after the name: state, parent, process group, session.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    std::string state;
    long ppid = 0, pgrp = 0, session = 0;
    fields >> state >> ppid >> pgrp >> session;
    EXPECT_NE(ppid, long(::getpid()));
    EXPECT_NE(session, long(::getsid(0)));
    EXPECT_EQ(text.substr(text.rfind('|') + 1), "/dev/null");

    // A program that cannot be run has to come back as false to the caller, not fail unseen in the
    // child.
    EXPECT_FALSE(start_detached({"no-such-program-for-slv"}));
    EXPECT_FALSE(start_detached({(dir / "report").string()}));  // not executable
    EXPECT_FALSE(start_detached({}));
}
#endif

}  // namespace slv::os
