// Runs that meet other runs or are killed: saves into one folder at once,
// a child process that must end with the program, the temporaries a killed
// run leaves, and a book text replaced while the program is killed.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/testing.h"
#include "e2e/e2e.h"
#include "e2e/seeded.h"
#include "support/support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace slv {
namespace {

namespace fs = std::filesystem;
using e2e::selvarin;
using e2e::shown;

// A 5 s recording of nine loud words whose main check is in the cache of the
// home folder, a one-chapter book and the simple planning mode: a save run
// that starts no recogniser.
struct Seeded {
    test::TempDir d{"slv-e2e-kill"};
    fs::path rec = d / "запись.wav", home = d / "home", out = d / "готово";
    Seeded() {
        e2e::seed_simple_run(d.path(), rec, home, 2);
        fs::create_directories(out);
    }
    std::vector<std::string> args(const std::string& format, const std::string& channels = "same") const {
        return {rec.string(), (d / "книга.txt").string(), "--settings", (d / "simple.toml").string(),
                "--out", (out / "Книга").string(), "--format", format, "--channels", channels};
    }
    decltype(os::RunOptions::env) env() const { return {{"HOME", home.string()}, {"USERPROFILE", home.string()}}; }
};

// Saves of one recording into one folder at once each convert their own
// files: every run succeeds and the folder holds the finished file alone.
TEST(KilledRuns, SavesIntoOneFolderAtOnceAllSucceed) {
    std::optional<test::PathFront> fake;
    if (os::WIN) fake.emplace(audio::testing::fake_ffmpeg_dir());
    Seeded s;
    for (const std::string format : {"mp3", "flac"}) {
        SCOPED_TRACE(format);
        std::vector<os::RunResult> runs(4);
        std::vector<std::thread> threads;
        for (auto& r : runs) threads.emplace_back([&] { r = selvarin(s.args(format, "mono"), s.env()); });
        for (auto& t : threads) t.join();
        for (const auto& r : runs) EXPECT_EQ(r.status, 0) << shown(r);
        std::vector<std::string> sound;
        for (const std::string& n : test::names_in(s.out))
            if (n.find(" отчёт") == std::string::npos && n.find(".tsv") == std::string::npos &&
                n.find(".txt") == std::string::npos && n.find(".json") == std::string::npos)
                sound.push_back(n);
        ASSERT_EQ(sound.size(), 1u) << ::testing::PrintToString(sound);
        EXPECT_EQ(fs::path(sound[0]).extension(), "." + format);
        EXPECT_EQ(audio::testing::read_sound(s.out / os::u8path(sound[0])).info.channels, 1);
        fs::remove(s.out / os::u8path(sound[0]));
    }
}

#ifndef _WIN32
// The program started with `env` added, not waited for.
pid_t start(const std::vector<std::string>& args, const decltype(os::RunOptions::env)& env) {
    std::vector<std::string> argv = {(test::binary_dir() / "selvarin").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t p = ::fork();
    if (p == 0) {
        for (const auto& [k, v] : env) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    return p;
}

void kill_and_reap(pid_t p) {
    ::kill(p, SIGKILL);
    int st = 0;
    ::waitpid(p, &st, 0);
}

template <class F>
bool within(double seconds, F&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// ffmpeg, started by the conversion, ends when the program is killed; the
// working file the killed run left is removed by the next run, which saves.
TEST(KilledRuns, ChildEndsWithTheProgramAndTheNextRunRemovesItsLeftovers) {
    Seeded s;
    const fs::path bin = s.d / "bin", said = s.d / "ffmpeg.pid";
    // A converter that says who it is and then waits, as a long conversion does.
    test::write_script(bin / "ffmpeg", "#!/bin/sh\necho $$ > '" + said.string() + ".part'\nmv '" + said.string() +
                                           ".part' '" + said.string() + "'\nexec sleep 60\n");
    auto env = s.env();
    env.emplace_back("PATH", bin.string() + ":" + os::getenv("PATH").value_or("/usr/bin:/bin"));
    const pid_t run = start(s.args("flac"), env);
    ASSERT_TRUE(within(120, [&] { return fs::exists(said); }));
    const pid_t child = pid_t(std::stol(test::read_text(said)));
    ASSERT_EQ(::kill(child, 0), 0);
    kill_and_reap(run);
    EXPECT_TRUE(within(10, [&] { return ::kill(child, 0) != 0; })) << "ffmpeg outlived the program";
    if (::kill(child, 0) == 0) ::kill(child, SIGKILL);

    const std::string mark = "." + std::to_string(run) + "-";
    auto left = [&] {
        std::vector<std::string> out;
        for (const std::string& n : test::names_in(s.out))
            if (n.find(mark) != std::string::npos) out.push_back(n);
        return out;
    };
    EXPECT_FALSE(left().empty()) << "the killed run left no working file to remove";
    auto r = selvarin(s.args("flac"), s.env());
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(left(), std::vector<std::string>{});
}

// `--book-text` over an earlier output, killed at any moment: the output is
// the earlier text or the whole new one, never part of it.
TEST(KilledRuns, BookTextKilledKeepsTheEarlierOutputWhole) {
    test::TempDir d{"slv-e2e-kill"};
    std::string book;
    for (int i = 0; book.size() < (4u << 20); ++i)
        book += "Глава " + std::to_string(i + 1) + "\n\nЖили были старик со старухой у самого синего моря. "
                "Старик ловил неводом рыбу, старуха пряла свою пряжу.\n\n";
    test::write_text(d / "книга.txt", book);
    const fs::path out = d / "текст.txt", whole = d / "целый.txt";
    const auto t0 = std::chrono::steady_clock::now();
    auto r = selvarin({"--book-text", (d / "книга.txt").string(), whole.string()});
    ASSERT_EQ(r.status, 0) << shown(r);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::string fresh = test::read_text(whole);
    for (double at : {0.3, 0.6, 0.8, 0.9, 0.95, 0.99}) {
        SCOPED_TRACE(at);
        test::write_text(out, "прежний текст\n");
        const pid_t p = start({"--book-text", (d / "книга.txt").string(), out.string()}, {});
        std::this_thread::sleep_for(std::chrono::duration<double>(took * at));
        kill_and_reap(p);
        const std::string now = test::read_text(out);
        EXPECT_TRUE(now == "прежний текст\n" || now == fresh) << now.size() << " bytes of " << fresh.size();
    }
}
#endif

}  // namespace
}  // namespace slv
