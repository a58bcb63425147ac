// The processing run's command line, run as the control panel runs it. The
// run stops at its first stage this build lacks, having written nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "support/support.h"

namespace slv {
namespace {

namespace fs = std::filesystem;
using e2e::selvarin;
using e2e::shown;

const std::string USAGE = "Запуск: selvarin ЗАПИСЬ КНИГА [параметры]\n";
const std::string NOT_BUILT = "В этой сборке ещё нет распознавания записи: обработка записи остановлена.\n";

TEST(ProcessingRun, CommandLinesAndHowTheyEnd) {
    test::TempDir d;
    const std::string dir = d.path().string(), rec = dir + "/запись.wav", book = dir + "/книга.txt";
    test::write_text(book, "Глава первая\n\nЖили-были дед да баба.\n");
    test::write_text(d / "broken.toml", "[cuts\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        // The sample settings beside the program are the default.
        {{rec, book, "--plan-only"}, 1, "Читаю книгу...\n" + NOT_BUILT, ""},
        {{rec, book}, 1, "Читаю книгу...\n" + NOT_BUILT, ""},
        {{rec}, 2, "", USAGE + "selvarin: ошибка: Не указана книга: вторым аргументом идёт файл книги.\n"},
        {{rec, book, "--format", "WAV"},
         2,
         "",
         USAGE + "selvarin: ошибка: У параметра --format нет значения «WAV»: можно wav, flac или mp3.\n"},
        {{rec, book, "--out", dir + "/Запись"},
         1,
         "",
         "Нельзя перезаписать исходную запись: дайте готовому файлу другое имя или сохраните в другую папку.\n"},
        {{rec, book, "--settings", dir + "/broken.toml"}, 1, "", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        auto r = selvarin(c.args);
        EXPECT_EQ(r.status, c.status) << shown(r);
        EXPECT_EQ(r.out, c.out);
        if (c.err != "-") {
            EXPECT_EQ(r.err, c.err);
        } else {
            EXPECT_NE(r.err.find("Файл настроек settings.toml испорчен (строка 1)"), std::string::npos) << r.err;
        }
    }
    // Only the two inputs and the settings lie in the folder.
    size_t n = 0;
    for (auto it = fs::directory_iterator(d.path()); it != fs::directory_iterator(); ++it) ++n;
    EXPECT_EQ(n, 2u);
}

TEST(ProcessingRun, HelpOnStandardOutput) {
    auto r = selvarin({"--help"});
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(r.out.rfind(USAGE, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("--channels"), std::string::npos);
}

}  // namespace
}  // namespace slv
