/*
 * Tests the platform layer through its public functions, mostly by starting real programs and
 * checking what comes back. The tests of run on POSIX use small shell commands to cover input,
 * output, environment, line callbacks and the timeout. Others check the search path rules and the
 * temporary folders. Some change state of the whole process, such as the environment, the current
 * folder or the tempdir setting, and put it back at their end so that later tests are not
 * affected.
 */
#include "os/os.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "os/machine.h"
#include "support/support.h"

namespace slv::os {

// With no flags or zero from the caller the window is suppressed; other values must come through
// unchanged.
TEST(Os, WindowlessRule) {
    struct Case { std::optional<unsigned long> caller; unsigned long want; } cases[] = {
        {std::nullopt, CREATE_NO_WINDOW},
        {0UL, CREATE_NO_WINDOW},
        {0x00000200UL, 0x00000200UL},  // a new process group only, no console suppression added
        {CREATE_NO_WINDOW | 0x10UL, CREATE_NO_WINDOW | 0x10UL},
    };
    for (auto& c : cases) EXPECT_EQ(creation_flags(c.caller), c.want);
}

#ifndef _WIN32
// The POSIX side of run, with the shell's tools; the Windows side runs its
// own child program (os_win_test.cpp).
TEST(Os, RunCapturesOutputStatusAndInput) {
    RunOptions o;
    o.input = "данные\n";
    auto r = run({"sh", "-c", "cat; echo ошибка >&2; exit 3"}, o);
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.out, "данные\n");
    EXPECT_EQ(r.err, "ошибка\n");
}

TEST(Os, RunLargeInputAndOutputDoNotDeadlock) {
    // 3 MiB is far more than a pipe holds by default, and cat writes back while it is still being
    // fed. Sending all the input before reading would leave both sides waiting.
    std::string big(3 << 20, 'x');
    RunOptions o;
    o.input = big;
    auto r = run({"cat"}, o);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.size(), big.size());
}

TEST(Os, RunChildThatIgnoresItsInput) {
    RunOptions o;
    o.input = std::string(4 << 20, 'x');  // more than a pipe holds
    // Repeated because the timing varies: the child may exit before our first write or in the
    // middle of the input.
    for (int i = 0; i < 5; ++i) {
        auto r = run({"sh", "-c", "exit 4"}, o);
        EXPECT_EQ(r.status, 4);
    }
}

TEST(Os, RunEnvironmentOverridesAndRemovals) {
    // Set in our own environment first, so that the removal has something to remove.
    setenv("SLV_OS_TEST_GONE", "1");
    RunOptions o;
    o.env = {{"SLV_OS_TEST_VAR", "значение"}, {"SLV_OS_TEST_GONE", std::nullopt}};
    // The "-unset" form applies only when the variable does not exist, so an empty value would not
    // pass for a removed one.
    auto r = run({"sh", "-c", "printf '%s|%s' \"$SLV_OS_TEST_VAR\" \"${SLV_OS_TEST_GONE-unset}\""}, o);
    EXPECT_EQ(r.out, "значение|unset");
    unsetenv("SLV_OS_TEST_GONE");
}

TEST(Os, RunStreamsLines) {
    std::vector<std::string> lines;
    RunOptions o;
    o.on_stdout_line = [&](std::string_view l) { lines.emplace_back(l); };
    auto r = run({"sh", "-c", "printf 'a\\r\\nb\\nlast'"}, o);
    EXPECT_EQ(r.status, 0);
    // The carriage return is stripped with the newline, and the unfinished last line is delivered
    // too.
    EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "last"}));
    // Lines given to the callback are not collected in out as well.
    EXPECT_EQ(r.out, "");
}

TEST(Os, RunTimeoutKillsAndReaps) {
    auto t0 = std::chrono::steady_clock::now();
    RunOptions o;
    o.timeout = 0.3;
    auto r = run({"sleep", "30"}, o);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(r.timed_out);
    EXPECT_NE(r.status, 0);
    // Generous for a slow machine, yet well below the 30 seconds a child left running would take.
    EXPECT_LT(took, std::chrono::seconds(10));
}

#endif

TEST(Os, RunMissingProgram) {
    // The two cases fail differently on POSIX: a bare name is not found in any search folder,
    // while a name with a slash skips the search and fails the access check.
    EXPECT_THROW(run({"slv-no-such-program-here"}), ProgramNotFound);
    EXPECT_THROW(run({"/nonexistent/dir/prog"}), ProgramNotFound);
}

TEST(Os, SearchPathLeavesOutEmptyElements) {
    struct Case { std::string path; std::vector<std::string> dirs; } cases[] = {
        {"", {}},
        {":", {}},
        {"/a", {"/a"}},
        {"/a::/b:", {"/a", "/b"}},
        {":/a", {"/a"}},
    };
    for (auto& c : cases) {
        // Windows separates with ";" (and a ":" there is a drive's).
        for (char& ch : c.path)
            if (ch == ':') ch = PATH_SEP;
        EXPECT_EQ(search_dirs(c.path), c.dirs) << c.path;
    }
}

#ifndef _WIN32

TEST(Os, ProgramInTheCurrentFolderIsNotFoundByName) {
    test::TempDir t;
    fs::path prog = t / "slv-here";
    test::write_text(prog, "#!/bin/sh\necho here\n");
    fs::permissions(prog, fs::perms::owner_all);
    fs::path was = fs::current_path();
    std::optional<std::string> path = getenv("PATH");
    fs::current_path(t.path());
    RunOptions o;
    // Empty elements in the middle and at the end; shells traditionally read these as the current
    // folder, where the program lies.
    o.env = {{"PATH", "/usr/bin::/bin:"}};
    EXPECT_THROW(run({"slv-here"}, o), ProgramNotFound);
    // which reads this process's own PATH, whereas run above searched the one given in its
    // options.
    setenv("PATH", "/usr/bin:");
    EXPECT_FALSE(which("slv-here"));
    EXPECT_TRUE(which("sh"));
    EXPECT_EQ(run({"./slv-here"}).out, "here\n");  // a path still runs
    fs::current_path(was);
    if (path) setenv("PATH", *path);
    else unsetenv("PATH");
}
#endif

TEST(Os, TempdirSettingWins) {
    auto before = tempdir_setting();
    set_tempdir("/tmp/slv-setting");
    EXPECT_EQ(tempdir(), "/tmp/slv-setting");
    set_tempdir(before);
}

TEST(Os, TempFolderIsRemovedWithItsContents) {
    // Declared outside the block so that the path can be checked after the destructor has run.
    fs::path kept;
    {
        TempFolder t("slv-t");
        kept = t.path();
        fs::create_directories(kept / "a" / "b");
        test::write_text(kept / "a" / "x.txt", "x");
        EXPECT_TRUE(fs::is_directory(kept));
    }
    EXPECT_FALSE(fs::exists(kept));
}

}  // namespace slv::os
