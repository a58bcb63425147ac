/*
 * Checks the time format and the JSON files on a real file system. The file tests run in a
 * temporary directory of their own and look at the returned values, the bytes on disk and the
 * names left in the directory, so a forgotten temporary file shows up. The longest test races two
 * writers against a reader, with processes where fork exists and threads on Windows. Platform
 * differences are handled by conditional blocks inside the tests.
 */
#include "base/jsonfile.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "base/files.h"
#include "base/py.h"
#include "support/support.h"

namespace slv::text {
namespace {

TEST(Fmt, RoundsFirstThenFloorDivides) {
    struct Case { double t; const char* want; };
    // 61.25 is an exact tie and goes to the even digit, 61.2, while 61.35 is stored slightly above
    // the tie and goes up. -0.06 rounds to -0.1, which floors to minute -1 with 59.9 seconds left
    // over.
    for (auto c : {Case{0, "0:00.0"}, Case{5.34, "0:05.3"}, Case{59.94, "0:59.9"}, Case{59.95, "1:00.0"},
                   Case{59.96, "1:00.0"}, Case{60, "1:00.0"}, Case{61.25, "1:01.2"}, Case{61.35, "1:01.4"},
                   Case{3600, "60:00.0"}, Case{3725.06, "62:05.1"}, Case{-0.04, "0:00.0"}, Case{-5.0, "-1:55.0"},
                   Case{-0.06, "-1:59.9"}, Case{119.96, "2:00.0"}, Case{1e17, "1666666666666666:40.0"}})
        EXPECT_EQ(fmt(c.t), c.want) << c.t;
    EXPECT_EQ(fmt(5), "0:05.0");
    EXPECT_EQ(fmt(-5), "-1:55.0");
    EXPECT_EQ(fmt(std::int64_t(3600)), "60:00.0");
    // As int(t // 60) in Python: NaN and infinities have no minutes.
    EXPECT_THROW(fmt(std::numeric_limits<double>::quiet_NaN()), py::ValueError);
    // Infinity ends in ValueError too, because Python's floor division of infinity by 60 gives
    // NaN, so the NaN check is the one that fires.
    EXPECT_THROW(fmt(std::numeric_limits<double>::infinity()), py::ValueError);
}

class JsonFile : public ::testing::Test {
protected:
    test::TempDir dir{"slv-jsonfile"};
};

TEST_F(JsonFile, SavesOneLineWithCyrillicAndReadsItBack) {
    json::Value v = json::Value::object();
    v["\u0442\u0435\u043a\u0441\u0442"] = "\u0451\u043b\u043a\u0430";
    v["W"] = json::Value::array({json::Value::array({"\u0430", 0.5, 1.25}), json::Value::array({"b", 2, 3.0})});
    v["nan"] = std::numeric_limits<double>::quiet_NaN();
    auto p = dir / "cache.json";
    save_json(p, v);
    std::string text = test::read_text(p);
    EXPECT_EQ(text,
              "{\"\u0442\u0435\u043a\u0441\u0442\": \"\u0451\u043b\u043a\u0430\", "
              "\"W\": [[\"\u0430\", 0.5, 1.25], [\"b\", 2, 3.0]], \"nan\": NaN}");
    // Only the final name may remain; a leftover temporary file would be a second entry.
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"cache.json"});
    auto back = load_json(p);
    ASSERT_TRUE(back);
    // Compared as text, since the NaN inside would make the two values unequal.
    EXPECT_EQ(json::dumps(*back), text);
    EXPECT_TRUE((*back)["W"][1][2].is_number_float());
}

TEST_F(JsonFile, SaveReplacesAndFailureKeepsTheOldFile) {
    auto p = dir / "a.json";
    save_json(p, json::Value::array({1}));
    save_json(p, json::Value::array({2}));
    EXPECT_EQ(test::read_text(p), "[2]");
    // The parent directory does not exist and saving does not create it, so the error reaches the
    // caller.
    EXPECT_THROW(save_json(dir / "missing" / "b.json", json::Value::array()), fs::filesystem_error);
    if (!test::file_limit_available) GTEST_SKIP() << test::no_file_limit;
    // The disk fills up during the write: the file stays, nothing else is left.
    int r = test::with_file_limit(64, [&] {
        try {
            save_json(p, json::Value::array({std::string(4096, 'x')}));
        } catch (const fs::filesystem_error&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(test::read_text(p), "[2]");
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"a.json"});
}

// Two processes saving one path at once never fail, and a reader meanwhile
// finds either nothing yet or one whole file.
TEST_F(JsonFile, ConcurrentWritersNeverShareATemporaryName) {
    const auto p = dir / "cache.json";
    auto write_all = [&](int who) {
        int failed = 0;
        // Under Wine each save is slow: fewer of them still race all the time.
        const int saves = os::WIN ? 300 : 1000;
        for (int i = 0; i < saves; ++i) {
            try {
                // Each document is an array of three items, which the reader checks; the 2000
                // letters make it long enough for a partial write to matter.
                save_json(p, json::Value::array({who, i, std::string(2000, char('a' + who))}));
            } catch (const std::exception&) {
                ++failed;
            }
        }
        return failed;
    };
#ifdef _WIN32
    // No fork here: two threads of this process, which share its id.
    std::atomic<int> running{2};
    int failed[2] = {-1, -1};
    // Each thread fills its own slot and only then lowers the counter. The slots are read after
    // join, so they need no lock.
    std::thread ta([&] { failed[0] = write_all(0); --running; });
    std::thread tb([&] { failed[1] = write_all(1); --running; });
    auto alive = [&] { return running.load(); };
#else
    auto writer = [&](int who) {
        pid_t pid = ::fork();
        // _exit ends the child at once, without running destructors or exit handlers, so the
        // fixture is not torn down a second time from the child. It also keeps the first child
        // from reaching the second fork.
        if (pid == 0) ::_exit(write_all(who) ? 1 : 0);
        return pid;
    };
    const pid_t pids[2] = {writer(0), writer(1)};
    int status[2] = {-1, -1};
    bool done[2] = {false, false};
    // Polls without blocking and returns how many children still run. A child that has been reaped
    // is marked done, because its pid must not be waited for again; its status stays for the check
    // at the end.
    auto alive = [&] {
        int n = 0;
        for (int i = 0; i < 2; ++i) {
            if (!done[i] && ::waitpid(pids[i], &status[i], WNOHANG) == pids[i]) done[i] = true;
            n += !done[i];
        }
        return n;
    };
#endif
    int broken = 0, read = 0;
    while (alive() > 0) {
        // Once there, the file is always whole: renames replace it in one step.
        const bool there = fs::exists(p);
        // The existence check was made before this load, so a file that first appears in between
        // is no error. One that was already there and yields nothing counts as broken.
        if (auto v = load_json(p)) {
            ++read;
            if (!v->is_array() || v->size() != 3) ++broken;
        } else if (there) {
            ++broken;
        }
        // Under Wine a reader that never pauses keeps the file held nearly
        // all the time, and every rename waits.
        if (os::WIN) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
#ifdef _WIN32
    ta.join();
    tb.join();
    EXPECT_EQ(failed[0], 0);
    EXPECT_EQ(failed[1], 0);
#else
    for (int st : status) EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
#endif
    EXPECT_EQ(broken, 0) << read << " reads";
    // Without a single successful read, a count of zero broken ones would prove nothing.
    EXPECT_GT(read, 0);
    EXPECT_EQ(test::names_in(dir.path()), std::vector<std::string>{"cache.json"});
}

TEST_F(JsonFile, UnreadableOrBrokenFilesGiveNothing) {
    struct Case { const char* name; const char* content; };
    // null.json is valid JSON, yet null counts as no value; two.json fails because of the data
    // after its first value.
    for (auto c : {Case{"empty.json", ""}, Case{"cut.json", "{\"a\": [1, 2"}, Case{"bom.json", "\xEF\xBB\xBF{}"},
                   Case{"null.json", "null"}, Case{"bad-utf8.json", "[\"\xff\"]"}, Case{"two.json", "{} {}"}}) {
        test::write_text(dir / c.name, c.content);
        EXPECT_FALSE(load_json(dir / c.name)) << c.name;
    }
    EXPECT_FALSE(load_json(dir / "missing.json"));
    EXPECT_FALSE(load_json(dir / "no" / "such.json"));
    // A directory exists but cannot be read as a file, and gives nothing instead of an exception.
    EXPECT_FALSE(load_json(dir.path()));
    // White space around the value is allowed, and the top level need not be an object or array.
    test::write_text(dir / "ok.json", " \"\u0436\"\n");
    auto v = load_json(dir / "ok.json");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, "\u0436");
    test::write_text(dir / "locked.json", "[1]");
#ifdef _WIN32
    // Held open by another with no sharing: nobody else may read it.
    HANDLE h = CreateFileW((dir / "locked.json").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(load_json(dir / "locked.json"));
    CloseHandle(h);
#else
    // Root can read a file whatever its mode bits say, so taking the permissions away would prove
    // nothing there.
    if (::geteuid() != 0) {
        ::chmod((dir / "locked.json").c_str(), 0);
        EXPECT_FALSE(load_json(dir / "locked.json"));
    }
#endif
}

}  // namespace
}  // namespace slv::text
