#include "pipeline/run.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <memory>

#include "audio/testing.h"
#include "host/out.h"
#include "os/os.h"
#include "recognition/recognize.h"
#include "support/support.h"

namespace slv::pipeline {

namespace {

// The runs convert their recordings through ffmpeg, which Windows lacks: the
// converter built beside the tests stands in for it in every test here.
class FakeFfmpeg : public ::testing::Environment {
    std::unique_ptr<test::PathFront> front_;
    void SetUp() override {
        if (os::WIN) front_ = std::make_unique<test::PathFront>(audio::testing::fake_ffmpeg_dir());
    }
    void TearDown() override { front_.reset(); }
};
::testing::Environment* const fake_ffmpeg = ::testing::AddGlobalTestEnvironment(new FakeFfmpeg);

const char* const SETTINGS =
    "[report]\nsecond_opinion = false\n"
    "[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n"
    "[pauses]\nenabled = true\ninside_max = 0.6\ninside_cut = 0.15\nsentence_min = 0.45\nsentence_max = 1.0\n"
    "sentence_cut = 0.6\nparagraph_min = 0.8\nparagraph_max = 1.6\nparagraph_cut = 1.0\nheading = 1.5\n"
    "title = 1.2\nchapter = 2.5\n"
    "[cuts]\nmode = \"v2\"\nsound_min = 0.25\nfade = 0.005\n";
// The final line, as the lines below show it: its figures and paths are
// kept in `Outcome::final`.
const char* const DONE = "Готово: ";
const std::vector<std::string> STAGES = {"Читаю книгу...", "Распознаю запись...", "Сверяю с текстом...",
                                         "Собираю WAV...", DONE};

const char* const SAID[] = {"жили", "были", "старик", "со", "старухой", "у", "самого", "синего", "моря"};

// A recording of nine "words" with its main check seeded into the cache of
// a home folder of its own, so that no recogniser runs.
struct Recording {
    // The home folder's variable: USERPROFILE on Windows.
    const char* const var = os::WIN ? "USERPROFILE" : "HOME";
    fs::path home;
    std::string old_home;
    Recording(const fs::path& dir, const fs::path& rec) : home(dir / "home"), old_home(os::getenv(var).value_or("")) {
        std::vector<float> x = audio::testing::noise(5 * 8000, 0.0005f);
        for (int w = 0; w < 9; ++w)
            for (int i = int((0.2 + 0.5 * w) * 8000); i < int((0.6 + 0.5 * w) * 8000); ++i) x[size_t(i)] *= 500;
        audio::testing::write_sound(rec, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, x);
        os::setenv(var, os::u8text(home));
        std::string words = "[";
        for (int w = 0; w < 9; ++w)
            words += std::string(w ? ", " : "") + "[\"" + SAID[w] + "\", " + std::to_string(0.2 + 0.5 * w) + ", " +
                     std::to_string(0.6 + 0.5 * w) + "]";
        fs::create_directories(home / ".cache" / "selvarin");
        test::write_text(home / ".cache" / "selvarin" / (recognition::fingerprint(rec) + ".gigaam.json"), words + "]");
    }
    ~Recording() { os::setenv(var, old_home); }
};

struct Outcome {
    std::vector<std::string> lines;
    int status = 0;
    std::string error;  // an error's message, or an exit request's text
    std::string final;  // the final line, whole
    Run r;
};

Outcome run_with(std::vector<std::string> args, const fs::path& desk) {
    Outcome o;
    o.r.args = std::move(args);
    o.r.desk = Desk{[desk](const std::string&) { return os::u8text(desk); }, [](const std::string&) {}};
    host::capture_out([&](std::string_view s) {
        if (s.starts_with(DONE)) {
            o.final = s;
            o.lines.emplace_back(DONE);
        } else {
            o.lines.emplace_back(s);
        }
    });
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

TEST(Run, StagesInOrderToTheFinalLine) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    test::write_text(d / "s.toml", SETTINGS);
    test::write_text(d / "no-second.toml", "[cuts]\n");
    test::write_text(d / "wrong-kind.toml", std::string(SETTINGS) + "[output]\nby_sections = \"yes\"\n");
    test::write_text(d / os::u8path("книга.txt"), "Глава первая\n\nЖили были старик со старухой у самого синего моря.\n");
    Recording seeded(d.path(), d / os::u8path("запись.wav"));
    fs::create_directories(d / "saved");
    const std::string rec = dir + "/запись.wav", book = dir + "/книга.txt", s = "--settings=" + dir + "/s.toml";
    const std::string svc = "--svc=" + dir + "/svc";
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
        std::string error;  // empty: the run went to its end
        bool svc_made = false;
    } cases[] = {
        {{rec, book, s, svc, "--plan-only"}, STAGES, "", true},
        // Every key the run will read is checked before anything is placed,
        // in the file --settings names.
        {{rec, book, "--settings=" + dir + "/no-second.toml", "--second", "no", svc},
         {},
         "В файле настроек «" + dir + "/no-second.toml» нет раздела [levels].",
         false},
        {{rec, book, "--settings=" + dir + "/wrong-kind.toml", svc},
         {},
         "Ключ «by_sections» в разделе [output] файла настроек «" + dir + "/wrong-kind.toml» должен быть true или false.",
         false},
        // A check run never reads --reuse; a save run whose --reuse file is
        // missing recognises the recording as without it.
        {{rec, book, s, "--plan-only", "--reuse", dir + "/r.json"}, STAGES, ""},
        {{rec, book, s, "--reuse", dir + "/r.json", "--out", dir + "/saved/запись"}, STAGES, ""},
        // The settings are read before anything is placed.
        {{rec, book, "--settings=" + dir + "/absent.toml", svc},
         {},
         "Не удалось прочитать файл настроек «" + dir + "/absent.toml»: такой папки или файла нет.",
         false},
        // The guard stops the run before the book is read.
        {{rec, dir + "/нет такой.txt", s, "--out", dir + "/ЗАПИСЬ"}, {}, OVERWRITE},
        {{rec, book, s, "--source", dir + "/кусок.wav", "--out", dir + "/кусок"}, {}, OVERWRITE},
        // Without the key and without --second the book is not read.
        {{rec, book, "--settings=" + dir + "/no-second.toml"},
         {},
         "В файле настроек «" + dir + "/no-second.toml» нет раздела [report]."},
        // An output folder that is not there stops the run before the book.
        {{rec, book, s, "--out", dir + "/нет/Глава"},
         {},
         "Папки «" + dir + "/нет» нет: создайте её или выберите для готовых файлов другую папку."},
        {{rec, dir + "/нет такой.txt", s}, {"Читаю книгу..."}, "Не найден файл книги «" + dir + "/нет такой.txt»."},
        {{dir + "/нет.wav", book, s}, {"Читаю книгу...", "Распознаю запись..."}, "Не найден файл записи «" + dir + "/нет.wav»."},
        // A desktop output is announced before the book is read.
        {{rec, book, s, "--out", "@DESKTOP@/Глава", "--plan-only"},
         {"Сохраняю на рабочий стол: " + os::u8text(d / "desk"), "Читаю книгу...", "Распознаю запись...",
          "Сверяю с текстом...", "Собираю WAV...", DONE},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        fs::remove_all(d / "svc");
        Outcome o = run_with(c.args, d / "desk");
        const bool done = !c.lines.empty() && c.lines.back() == DONE;
        EXPECT_EQ(o.status, done ? 0 : 1);
        EXPECT_EQ(o.lines, c.lines);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(fs::exists(d / "svc"), c.svc_made);
        if (done) {
            EXPECT_TRUE(o.final.ends_with(" отчёт.txt")) << o.final;
            EXPECT_EQ(o.r.paras.size(), 2u);
            EXPECT_EQ(o.r.M.size(), 9u);
        }
    }
    // Check runs only (beside the one save run into "saved"): no audio but
    // the recording, and the service files of the run with --svc.
    EXPECT_TRUE(fs::exists(d / "saved" / os::u8path("запись — 01 Глава первая.wav")));
    fs::remove_all(d / "saved");
    for (const auto& e : fs::recursive_directory_iterator(d.path())) {
        if (e.is_regular_file() && e.path().extension() == ".wav") {
            EXPECT_EQ(e.path().filename(), os::u8path("запись.wav"));
        }
    }
    EXPECT_FALSE(fs::exists(d / "svc"));  // removed before the last case
}

TEST(Run, CheckAndSaveRunToTheReport) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    test::write_text(d / "s.toml", SETTINGS);
    test::write_text(d / os::u8path("книга.txt"), "Глава первая\n\nЖили были старик со старухой у самого синего моря.\n");
    Recording seeded(d.path(), d / os::u8path("запись.wav"));
    const std::vector<std::string> common = {dir + "/запись.wav", dir + "/книга.txt", "--settings", dir + "/s.toml",
                                             "--svc", dir + "/svc"};
    std::vector<std::string> check = common;
    check.push_back("--plan-only");
    Outcome c = run_with(check, d / "desk");
    EXPECT_EQ(c.lines, STAGES);
    const std::string fp = recognition::fingerprint(d / os::u8path("запись.wav"));
    EXPECT_EQ(test::read_text_mode(d / "svc" / os::u8path("запись чистовик отпечаток.txt")), fp + "\n");
    EXPECT_TRUE(fs::exists(d / "svc" / os::u8path("запись чистовик книга.txt")));
    EXPECT_TRUE(fs::exists(d / os::u8path("запись чистовик распознано.json")));
    EXPECT_FALSE(fs::exists(d / os::u8path("запись чистовик.wav")));

    Outcome s = run_with(common, d / "desk");
    EXPECT_EQ(s.lines, STAGES);
    // Within one chapter the clean copy carries the chapter's name.
    EXPECT_EQ(s.r.out, audio::section_file(d / os::u8path("запись чистовик.wav"), 1, U"Глава первая"));
    EXPECT_TRUE(fs::exists(s.r.out));
    EXPECT_NEAR(s.r.dur, audio::testing::read_sound(s.r.out).info.frames / 8000.0, 1e-3);

    // A file that cannot be written ends the run with one Russian sentence
    // naming the file and the reason.
    fs::remove(d / os::u8path("запись чистовик распознано.json"));
    fs::create_directories(d / os::u8path("запись чистовик распознано.json") / os::u8path("занято"));
    Outcome o = run_with(check, d / "desk");
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.error.rfind("Не удалось прочитать или записать файл «" + os::u8text(d / "запись чистовик распознано.json"), 0), 0u)
        << o.error;
    EXPECT_TRUE(o.error.ends_with(": это папка, а не файл.")) << o.error;
}

TEST(Run, RunStateAfterTheEarlyStages) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    std::string settings = SETTINGS;
    settings.erase(settings.find("second_opinion = false\n"), 23);
    test::write_text(d / "s.toml", settings + "[output]\nby_sections = false\n");
    test::write_text(d / os::u8path("книга.txt"), "Глава первая\n\nЖили были старик со старухой у самого синего моря.\n");
    Outcome o = run_with({dir + "/a.flac", dir + "/книга.txt", "--settings", dir + "/s.toml", "--chapters", "yes",
                          "--second", "yes", "--plan-only", "--svc", dir + "/svc"},
                         d / "desk");
    EXPECT_EQ(o.r.name, "a");
    // The program joins its own names with the system's separator.
    const std::string sep = os::WIN ? "\\" : "/";
    EXPECT_EQ(os::u8text(o.r.out), dir + sep + "a чистовик.wav");
    EXPECT_EQ(os::u8text(o.r.base), dir + sep + "a чистовик");
    EXPECT_EQ(os::u8text(o.r.svc), dir + "/svc" + sep + "a чистовик");
    EXPECT_TRUE(o.r.cfg.by_sections());
    EXPECT_TRUE(o.r.two);
    EXPECT_TRUE(o.r.x.plan_only);
}

}  // namespace slv::pipeline
