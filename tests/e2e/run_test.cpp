// The processing run's command line, run as the control panel runs it, up to
// the first stage this build lacks.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/testing.h"
#include "e2e/e2e.h"
#include "e2e/seeded.h"
#include "recognition/recognize.h"
#include "support/support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace slv {
namespace {

namespace fs = std::filesystem;
using e2e::selvarin;
using e2e::shown;

const std::string USAGE = "Запуск: selvarin ЗАПИСЬ КНИГА [параметры]\n";

TEST(ProcessingRun, CommandLinesAndHowTheyEnd) {
    test::TempDir d;
    const std::string dir = d.path().string(), rec = dir + "/запись.wav", book = dir + "/книга.txt";
    test::write_text(os::u8path(book), "Глава первая\n\nЖили-были дед да баба.\n");
    test::write_text(d / "broken.toml", "[cuts\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        // The sample settings beside the program are the default.
        {{rec, book, "--plan-only"},
         1,
         "Читаю книгу...\nРаспознаю запись...\n",
         "Traceback: UserError: Не найден файл записи «" + rec + "».\n"},
        {{rec}, 2, "", USAGE + "selvarin: ошибка: Не указана книга: вторым аргументом идёт файл книги.\n"},
        {{rec, book, "--format", "WAV"},
         2,
         "",
         USAGE + "selvarin: ошибка: У параметра --format нет значения «WAV»: можно wav, flac или mp3.\n"},
        {{rec, book, "--out", dir + "/Запись"},
         1,
         "",
         "Нельзя перезаписать исходную запись: дайте готовому файлу другое имя или сохраните в другую папку.\n"},
        {{rec, book, "--settings", dir + "/broken.toml"},
         1,
         "",
         "Traceback: UserError: Файл настроек «" + dir + "/broken.toml» испорчен: ошибка записи в строке 1, столбце 6.\n"},
        // An option is not taken for the value of the one before it, and the
        // check-run flag takes no value: no save run is made of either.
        {{rec, book, "--out", "--plan-only"},
         2,
         "",
         USAGE + "selvarin: ошибка: После параметра --out нет его значения: «--plan-only» — это параметр.\n"},
        {{rec, book, "--plan-only=no"},
         2,
         "",
         USAGE + "selvarin: ошибка: Параметр --plan-only пишется без значения, а дано «--plan-only=no».\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = selvarin(c.args);
        EXPECT_EQ(r.status, c.status) << shown(r);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Only the book and the broken settings lie in the folder.
    size_t n = 0;
    for (auto it = fs::directory_iterator(d.path()); it != fs::directory_iterator(); ++it) ++n;
    EXPECT_EQ(n, 2u);
}

// A recording whose main check is in the cache of its own home folder: the
// check run and the save run go as far as this build goes in the simple mode
// (the default mode would hear its islands again: see default_mode_test).
TEST(ProcessingRun, SeededRecordingRunsUpToTheFirstStageNotBuilt) {
    // The FLAC conversion starts ffmpeg; Wine has none, its stand-in converts.
    std::optional<test::PathFront> fake;
    if (os::WIN) fake.emplace(audio::testing::fake_ffmpeg_dir());
    test::TempDir d;
    const fs::path rec = d / "запись.wav", home = d / "home";
    e2e::seed_simple_run(d.path(), rec, home);
    const std::string fp = recognition::fingerprint(rec);

    const std::vector<std::string> base = {rec.string(), (d / "книга.txt").string()};
    struct Case {
        std::vector<std::string> extra;
        std::string out;
    } cases[] = {
        {{"--plan-only", "--settings", (d / "simple.toml").string()},
         "Читаю книгу...\nРаспознаю запись...\nСверяю с текстом...\nСобираю WAV...\nГотово: "},
        {{"--settings", (d / "simple.toml").string(), "--format", "flac"},
         "Читаю книгу...\nРаспознаю запись...\nСверяю с текстом...\nСобираю WAV...\nСохраняю в FLAC...\nГотово: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.extra));
        std::vector<std::string> args = base;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        auto r = selvarin(args, {{"HOME", home.string()}, {"USERPROFILE", home.string()}});
        EXPECT_EQ(r.status, 0) << shown(r);
        // The stage lines, then the final line, which ends with the report.
        EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
        EXPECT_TRUE(r.out.ends_with(" отчёт.txt\n")) << r.out;
        EXPECT_EQ(e2e::text_file(d / "запись чистовик отпечаток.txt"), fp + "\n");
    }
    EXPECT_TRUE(fs::exists(d / "запись чистовик книга.txt"));
    EXPECT_TRUE(fs::exists(d / "запись чистовик распознано.json"));
    // The save run's clean copy took its chapter's name and became FLAC.
    EXPECT_FALSE(fs::exists(d / "запись чистовик.wav"));
    size_t flac = 0;
    for (const auto& e : fs::directory_iterator(d.path())) flac += e.path().extension() == ".flac";
    EXPECT_EQ(flac, 1u);
}

#ifndef _WIN32
// The control panel reads the progress lines through a pipe while the run
// goes on. The book here is a named pipe that nobody writes yet, so the run
// stops right after "Читаю книгу..."; the line must reach the panel while it
// waits there, not when the process ends.
TEST(ProcessingRun, ProgressLinesReachAPipeAsTheyArePrinted) {
    test::TempDir d;
    const fs::path book = d / "книга.txt";
    ASSERT_EQ(::mkfifo(book.c_str(), 0600), 0);
    const std::string text = "Глава первая\n\nЖили-были дед да баба.\n";
    // The book's text for every time the run opens it, once the line was seen.
    std::atomic<bool> feed = false, done = false;
    std::atomic<int> waiting = -1;  // whether the run was waiting on the book when the line came
    std::thread feeder([&] {
        while (!done) {
            if (feed) {
                const int fd = ::open(book.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    (void)!::write(fd, text.data(), text.size());
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    const auto old_pipe = std::signal(SIGPIPE, SIG_IGN);  // the run may close the book before reading it all
    std::vector<std::string> lines;
    os::RunOptions opt;
    opt.timeout = 60;
    opt.on_stdout_line = [&](std::string_view line) {
        lines.emplace_back(line);
        if (line != "Читаю книгу..." || waiting != -1) return;
        // A writer can open the pipe without waiting only while a reader is
        // at it: the run, which printed the line before opening the book,
        // is there soon after and blocked on it, since nothing was fed yet.
        int fd = -1;
        for (int i = 0; i < 500 && fd < 0; ++i) {
            fd = ::open(book.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        waiting = fd >= 0;
        if (fd >= 0) ::close(fd);
        feed = true;
    };
    const os::RunResult r =
        os::run({(test::binary_dir() / "selvarin").string(), (d / "запись.wav").string(), book.string(), "--plan-only"},
                opt);
    done = true;
    feeder.join();
    std::signal(SIGPIPE, old_pipe);
    EXPECT_FALSE(r.timed_out) << "the line never came while the run waited";
    EXPECT_EQ(waiting, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Читаю книгу...", "Распознаю запись..."}));
    EXPECT_EQ(r.status, 1) << r.err;
}
#endif

TEST(ProcessingRun, HelpOnStandardOutput) {
    auto r = selvarin({"--help"});
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(r.out.rfind(USAGE, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--channels"), std::string::npos);
}

}  // namespace
}  // namespace slv
