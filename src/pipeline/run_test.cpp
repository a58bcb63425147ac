#include "pipeline/run.h"

#include <gtest/gtest.h>

#include "host/out.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::pipeline {

namespace {

const char* const SETTINGS = "[report]\nsecond_opinion = false\n[cuts]\nmode = \"v2\"\n";
const char* const NOT_BUILT = "В этой сборке ещё нет распознавания записи: обработка записи остановлена.";

struct Outcome {
    std::vector<std::string> lines;
    int status = 0;
    std::string error;  // an error's message, or an exit request's text
    Run r;
};

Outcome run_with(std::vector<std::string> args, const fs::path& desk) {
    Outcome o;
    o.r.args = std::move(args);
    o.r.desk = Desk{[desk](const std::string&) { return os::u8text(desk); }, [](const std::string&) {}};
    host::capture_out([&](std::string_view s) { o.lines.emplace_back(s); });
    try {
        run(o.r);
    } catch (const ExitRequest& e) {
        o.status = exit_status(e);
        if (auto t = std::get_if<std::string>(&e.value)) o.error = *t;
    } catch (const std::exception& e) {
        o.status = 1;
        o.error = e.what();
    }
    host::capture_out({});
    return o;
}

}  // namespace

TEST(Run, StagesInOrderUpToTheFirstOneNotBuilt) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    test::write_text(d / "s.toml", SETTINGS);
    test::write_text(d / "no-second.toml", "[cuts]\n");
    test::write_text(d / "книга.txt", "Глава первая\n\nЖили-были дед да баба.\n");
    const std::string rec = dir + "/запись.wav", book = dir + "/книга.txt", s = "--settings=" + dir + "/s.toml";
    const std::string svc = "--svc=" + dir + "/svc";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::string error;  // empty: the sentence of the stage not built
        bool svc_made = false;
    } cases[] = {
        {{rec, book, s, svc}, {"Читаю книгу...", NOT_BUILT}, "", true},
        {{rec, book, "--settings=" + dir + "/no-second.toml", "--second", "no"}, {"Читаю книгу...", NOT_BUILT}, ""},
        // The settings are read before anything is placed.
        {{rec, book, "--settings=" + dir + "/absent.toml", svc},
         {},
         "Не удалось прочитать файл настроек «" + dir + "/absent.toml».",
         false},
        // The guard stops the run before the book is read.
        {{rec, dir + "/нет такой.txt", s, "--out", dir + "/ЗАПИСЬ"}, {}, OVERWRITE},
        {{rec, book, s, "--source", dir + "/кусок.wav", "--out", dir + "/кусок"}, {}, OVERWRITE},
        // Without the key and without --second the book is not read.
        {{rec, book, "--settings=" + dir + "/no-second.toml"},
         {},
         "В файле настроек settings.toml нет раздела [report]."},
        {{rec, dir + "/нет такой.txt", s}, {"Читаю книгу..."}, "-"},
        // A desktop output is announced before the book is read.
        {{rec, book, s, "--out", "@DESKTOP@/Глава"},
         {"Сохраняю на рабочий стол: " + dir + "/desk", "Читаю книгу...", NOT_BUILT},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove_all(d / "svc");
        Outcome o = run_with(c.args, d / "desk");
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.lines, c.lines);
        if (c.error != "-") {
            EXPECT_EQ(o.error, c.error);
        }
        EXPECT_EQ(fs::exists(d / "svc"), c.svc_made);
        if (c.lines.size() > 1 && c.lines.back() == NOT_BUILT) {
            EXPECT_EQ(o.r.paras.size(), 2u);
        }
    }
    // Nothing but the folders was made: no result under any name.
    for (const auto& e : fs::recursive_directory_iterator(d.path())) {
        if (e.is_regular_file()) {
            EXPECT_TRUE(e.path().extension() == ".toml" || e.path().filename() == "книга.txt") << e.path();
        }
    }
}

TEST(Run, RunStateAfterTheEarlyStages) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    test::write_text(d / "s.toml", "[output]\nby_sections = false\n[report]\n[cuts]\n");
    test::write_text(d / "книга.txt", "Глава первая\n\nЖили-были дед да баба.\n");
    Outcome o = run_with({dir + "/a.flac", dir + "/книга.txt", "--settings", dir + "/s.toml", "--chapters", "yes",
                          "--second", "yes", "--plan-only", "--svc", dir + "/svc"},
                         d / "desk");
    EXPECT_EQ(o.r.name, "a");
    EXPECT_EQ(os::u8text(o.r.out), dir + "/a чистовик.wav");
    EXPECT_EQ(os::u8text(o.r.base), dir + "/a чистовик");
    EXPECT_EQ(os::u8text(o.r.svc), dir + "/svc/a чистовик");
    EXPECT_TRUE(o.r.cfg.by_sections());
    EXPECT_TRUE(o.r.two);
    EXPECT_TRUE(o.r.x.plan_only);
}

}  // namespace slv::pipeline
