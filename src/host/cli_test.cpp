/*
 * Checks the routing in run with a table of fakes that record which entry was called and with what
 * arguments. Each case fills the shared argument list through dispatch, which turns an ExitRequest
 * into a number and a normal return into -1, so side commands and processing runs can be told
 * apart by the result alone. The temporary folder tests also change process-wide settings, which
 * KeepTmp restores. Other exceptions are let through dispatch and checked by the tests themselves.
 */
#include "host/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>

#include "base/errors.h"
#include "host/out.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::host::cli {

namespace {

using Args = std::vector<std::string>;

// A command table whose entries record what they were given.
struct Fake {
    // Stays empty until an entry runs, so an empty value proves that nothing was called.
    std::string called;
    Args got;
    // Kept apart from got because the processing run is handed no arguments and has to look at the
    // shared list.
    Args run_saw;
    std::optional<int> result;
    // Optional extra step of the processing run; the failure tests use it to throw from inside
    // main_main.
    std::function<void()> run_body;

    Commands table() {
        // Builds one recording entry. The name is copied into the entry but the Fake is held by
        // pointer, so an entry may be called only while its Fake is alive.
        auto side = [this](std::string name) {
            return [this, name](const Args& a) -> std::optional<int> {
                called = name;
                got = a;
                return result;
            };
        };
        Commands c;
        c.stats = side("stats");
        c.update = side("update");
        c.pdf = side("pdf");
        c.fix_reaper_ini = side("reaperini");
        c.selfcheck = side("selfcheck");
        c.sysinfo = side("sysinfo");
        c.hidden["--asr-tool"] = side("hidden");
        // Copies the list at the moment of the call, which shows what is left after the dispatcher
        // has taken out the "--tmp" pair.
        c.main_main = [this] {
            called = "main";
            run_saw = process_args();
            if (run_body) run_body();
        };
        return c;
    }
};

// Runs the dispatcher; returns the exit status an exit request would give,
// or -1 when run returned normally.
int dispatch(Fake& f, Args args) {
    // Must come before run, which reads its arguments from this list and not from a parameter.
    process_args() = std::move(args);
    try {
        run(f.table());
        return -1;
    } catch (const ExitRequest& r) {
        // Only ExitRequest is caught here; a UserError or bad_alloc reaches the calling test.
        return exit_status(r);
    }
}

}  // namespace

TEST(Dispatch, SideCommandsByFirstArgument) {
    // got shows the two argument styles: "--update check" hands over only "check", while
    // "--pdf-lines a.pdf" and "--free /a" keep the option in front.
    struct Case { Args args; std::string called; Args got; } cases[] = {
        {{"slv", "--stats", "send", "x"}, "stats", {"send", "x"}},
        {{"slv", "--update", "check"}, "update", {"check"}},
        {{"slv", "--pdf-lines", "a.pdf"}, "pdf", {"--pdf-lines", "a.pdf"}},
        {{"slv", "--pdf-whatever"}, "pdf", {"--pdf-whatever"}},
        {{"slv", "--fix-reaper-ini", "r.ini", "--wait"}, "reaperini", {"r.ini", "--wait"}},
        {{"slv", "--selfcheck"}, "selfcheck", {}},
        {{"slv", "--free", "/a"}, "sysinfo", {"--free", "/a"}},
        {{"slv", "--hw"}, "sysinfo", {"--hw"}},
        {{"slv", "--asr-tool", "m", "w.wav"}, "hidden", {"m", "w.wav"}},
        // --tmp is not interpreted for a side command.
        {{"slv", "--update", "--tmp", "/x", "check"}, "update", {"--tmp", "/x", "check"}},
    };
    for (auto& c : cases) {
        Fake f;
        // Zero differs from the -1 of a normal return, so the check also proves that the side
        // command ended in an ExitRequest.
        f.result = 0;
        EXPECT_EQ(dispatch(f, c.args), 0);
        EXPECT_EQ(f.called, c.called) << c.args[1];
        EXPECT_EQ(f.got, c.got) << c.args[1];
    }
}

TEST(Dispatch, SideCommandResultIsExitStatus) {
    Fake f;
    // A command that returns nothing counts as success: the ExitRequest without a status gives 0.
    f.result = std::nullopt;
    EXPECT_EQ(dispatch(f, {"slv", "--hw"}), 0);
    f.result = 2;
    EXPECT_EQ(dispatch(f, {"slv", "--pdf-x"}), 2);
}

TEST(Dispatch, EverythingElseIsAProcessingRun) {
    // Near misses: a known option in second place, one dash instead of two, and capitals. None of
    // them may match, as the comparison is exact and looks at the first argument only.
    struct Case { Args args; } cases[] = {
        {{"slv"}},
        {{"slv", "rec.wav", "--selfcheck"}},
        {{"slv", "-pdf-x"}},
        {{"slv", "--STATS"}},
    };
    for (auto& c : cases) {
        Fake f;
        EXPECT_EQ(dispatch(f, c.args), -1);
        EXPECT_EQ(f.called, "main");
        // Without "--tmp" the list must reach the processing run unchanged.
        EXPECT_EQ(f.run_saw, c.args);
    }
}

// Puts the temporary folder and its variables back as they were (Windows
// sets TMP and TEMP too).
struct KeepTmp {
    // Filled before any test step runs. An empty optional records that the variable was not set,
    // which differs from set to an empty string.
    std::vector<std::pair<const char*, std::optional<std::string>>> env;
    std::optional<std::filesystem::path> setting = os::tempdir_setting();
    KeepTmp() {
        for (const char* v : {"TMPDIR", "TMP", "TEMP"}) env.emplace_back(v, os::getenv(v));
    }
    ~KeepTmp() {
        // A variable that was absent is removed again, not left behind as an empty one.
        for (auto& [name, value] : env) value ? os::setenv(name, *value) : os::unsetenv(name);
        os::set_tempdir(setting);
    }
};

TEST(Dispatch, TmpFolder) {
    KeepTmp keep;
    test::TempDir d;
    // The second path has two missing levels and non-ASCII names, so it checks that parents are
    // created as well as the handling of such names.
    std::string a = (d / "a").string(), b = (d / "б" / os::u8path("в")).string();
    struct Case { Args args; Args seen; std::string tmp; } cases[] = {
        {{"slv", "--tmp", a, "rec.wav", "book.fb2"}, {"slv", "rec.wav", "book.fb2"}, a},
        {{"slv", "rec.wav", "--tmp", b, "book.fb2"}, {"slv", "rec.wav", "book.fb2"}, b},
        {{"slv", "--tmp", a, "rec.wav", "--tmp", b}, {"slv", "rec.wav", "--tmp", b}, a},
    };
    // In the last case only the first pair is taken: a becomes the folder, and the second "--tmp"
    // with b stays in the list.
    for (auto& c : cases) {
        Fake f;
        EXPECT_EQ(dispatch(f, c.args), -1);
        EXPECT_EQ(f.run_saw, c.seen);
        EXPECT_TRUE(std::filesystem::is_directory(os::u8path(c.tmp)));
        // Windows then names a non-ASCII folder by its short, ASCII name.
        std::string want = c.tmp;
        const bool ascii = std::all_of(want.begin(), want.end(), [](char ch) { return (unsigned char)ch < 128; });
        if (os::WIN && !ascii) want = os::short_path_name(c.tmp).value_or("(no short name)");
        EXPECT_EQ(os::getenv("TMPDIR"), want);
        EXPECT_EQ(os::tempdir(), os::u8path(want));
    }
    // Last element: left for the processing run's own option handling.
    Fake f;
    // Read after the loop, so it holds the folder set by the last case; a trailing "--tmp" must
    // leave that as it is.
    auto before = os::getenv("TMPDIR");
    EXPECT_EQ(dispatch(f, {"slv", "rec.wav", "--tmp"}), -1);
    EXPECT_EQ(f.run_saw, (Args{"slv", "rec.wav", "--tmp"}));
    EXPECT_EQ(os::getenv("TMPDIR"), before);
}

TEST(Dispatch, TmpFolderThatCannotBeMadeStopsBeforeTheRun) {
    test::TempDir d;
    test::write_text(d / "file", "x");
    auto before = os::getenv("TMPDIR");
    // Two different obstacles: file is itself the requested path, while under has a file in the
    // middle of its path, and each gets its own reason in the message.
    const std::string file = (d / "file").string(), under = (d / "file" / "sub").string();
    const std::pair<std::string, std::string> cases[] = {
        {"", "После параметра --tmp нужна папка для временных файлов, а дано пустое имя."},
        {file, "Не удалось создать папку для временных файлов «" + file + "»: там уже лежит файл."},
        {under, "Не удалось создать папку для временных файлов «" + under + "»: в пути вместо папки стоит файл."},
    };
    for (const auto& [bad, said] : cases) {
        Fake f;
        try {
            dispatch(f, {"slv", "--tmp", bad, "rec.wav"});
            ADD_FAILURE() << "taken: " << bad;
        } catch (const UserError& e) {
            EXPECT_EQ(e.what(), said);
        }
        // The error must come before main_main is reached, and before TMPDIR is touched.
        EXPECT_EQ(f.called, "");
        EXPECT_EQ(os::getenv("TMPDIR"), before);
    }
}

TEST(Dispatch, OutOfMemoryInAProcessingRun) {
    std::vector<std::string> lines;
    capture_out([&](std::string_view l) { lines.emplace_back(l); });
    Fake f;
    f.run_body = [] { throw std::bad_alloc(); };
    testing::internal::CaptureStderr();
    // The ExitRequest thrown inside the handler for bad_alloc gives status 1.
    EXPECT_EQ(dispatch(f, {"slv", "rec.wav", "book.fb2"}), 1);
    std::string err = testing::internal::GetCapturedStderr();
    // The callback refers to the local lines, so it is taken out before that vector goes away.
    capture_out(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{OOM_LINE}));
    // The error stream gets the name that type_name gives for bad_alloc, while the user sees only
    // OOM_LINE.
    EXPECT_NE(err.find("MemoryError"), std::string::npos);
}

TEST(Dispatch, OutOfMemoryInASideCommandIsNotTranslated) {
    Commands c = Fake().table();
    c.update = [](const Args&) -> std::optional<int> { throw std::bad_alloc(); };
    process_args() = {"slv", "--update", "check"};
    // Calls run directly, since the table here is edited by hand and dispatch builds its own from
    // a Fake.
    EXPECT_THROW(run(c), std::bad_alloc);
}

TEST(Dispatch, OtherFailuresAndExitRequestsPassThrough) {
    Fake f;
    // A request that carries text instead of a number gives status 1, and the text has reached the
    // error stream by the time dispatch returns.
    f.run_body = [] { throw ExitRequest(std::string("Нельзя перезаписать исходную запись.")); };
    testing::internal::CaptureStderr();
    EXPECT_EQ(dispatch(f, {"slv", "a", "b"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Нельзя перезаписать исходную запись.\n");
    f.run_body = [] { throw UserError("Книга не найдена."); };
    EXPECT_THROW(dispatch(f, {"slv", "a", "b"}), UserError);
}

TEST(Dispatch, NotBuiltEntrySaysSoAndFails) {
    std::vector<std::string> lines;
    capture_out([&](std::string_view l) { lines.emplace_back(l); });
    // With an empty list and named_by_first left false, the entry falls back to the option it was
    // built with.
    auto r = not_built("--pdf-lines")({});
    capture_out(nullptr);
    EXPECT_EQ(r, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("недоступна"), std::string::npos);
}

}  // namespace slv::host::cli
