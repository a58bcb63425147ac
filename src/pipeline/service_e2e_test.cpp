// A check run from the recording's cached words to the final line: the
// misreading and the skipped word are reported, the word-list word is not.
#include <gtest/gtest.h>

#include <sndfile.h>

#include "audio/testing.h"
#include "base/jsonfile.h"
#include "host/out.h"
#include "os/os.h"
#include "pipeline/reports.h"
#include "recognition/recognize.h"
#include "support/support.h"

namespace slv::pipeline {

namespace {

// "старек" for старик (on the word list), "старушкой" for старухой, and
// "самого" left out.
const std::vector<std::string> SAID = {"жили", "были",   "старек", "со",     "старушкой", "у",     "синего", "моря",
                                       "жили", "они",    "в",      "ветхой", "землянке",  "ровно", "тридцать", "лет"};

// The program's own stage list is cut after "chapters" and one report stage is added, so the
// report files come from real results. The recognised words come from a cache file in a temporary
// home folder, which makes SAID all that the program hears.
TEST(CheckRun, ReportsTheMisreadingAndTheSkipButNotTheListedWord) {
    test::TempDir d;
    const std::string dir = os::u8text(d.path());
    // The installed settings in the simple planning mode.
    std::string settings = test::read_text(test::source_dir() / "install" / "settings.toml");
    // The 11 characters replaced are exactly mode = "v4". Were that text gone from the installed
    // settings, find would give npos and replace would throw, so the test cannot run in another
    // mode unnoticed.
    settings.replace(settings.find("mode = \"v4\""), 11, "mode = \"v2\"");
    test::write_text(d / "s.toml", settings);
    // The book has 17 words of running text against 16 in SAID. The heading is not spoken either,
    // yet the totals below expect a single skip.
    test::write_text(d / os::u8path("книга.txt"), "Глава первая\n\nЖили были старик со старухой у самого синего моря. Жили они в ветхой землянке "
                     "ровно тридцать лет.\n");
    test::write_text(d / os::u8path("словник.txt"), "# имена\nСтарик\n");
    const fs::path rec = d / os::u8path("запись.wav");
    std::vector<float> x = audio::testing::noise(9 * 8000, 0.0005f);
    std::string words = "[";
    for (int w = 0; w < int(SAID.size()); ++w) {
        // Word w is loud from 0.2 + 0.5w to 0.6 + 0.5w seconds: word 0 covers samples 1600 to
        // 4800, and word 15 ends at 8.1 s, inside the 9 s recording. The cached words carry the
        // same times.
        for (int i = int((0.2 + 0.5 * w) * 8000); i < int((0.6 + 0.5 * w) * 8000); ++i) x[size_t(i)] *= 500;
        words += std::string(w ? ", " : "") + "[\"" + SAID[w] + "\", " + std::to_string(0.2 + 0.5 * w) + ", " +
                 std::to_string(0.6 + 0.5 * w) + "]";
    }
    audio::testing::write_sound(rec, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, x);
    const char* const home_var = os::WIN ? "USERPROFILE" : "HOME";
    const std::string old_home = os::getenv(home_var).value_or("");
    os::setenv(home_var, os::u8text(d / "home"));
    fs::create_directories(d / "home" / ".cache" / "selvarin");
    // The file is named by the recording's fingerprint, so the recording has to be written before
    // this point.
    test::write_text(d / "home" / ".cache" / "selvarin" / (recognition::fingerprint(rec) + ".gigaam.json"), words + "]");

    pipeline::Run r;
    r.args = {dir + "/запись.wav", dir + "/книга.txt", "--settings=" + dir + "/s.toml", "--plan-only",
              "--slovnik", dir + "/словник.txt", "--out", dir + "/Глава.wav"};
    r.desk = Desk{[](const std::string&) { return std::string("/нет"); }, [](const std::string&) {}};
    std::vector<Stage> list = stages();
    while (std::string(list.back().name) != "chapters") list.pop_back();
    list.push_back({"reports", [](pipeline::Run& run) { report_stage(run, {}); }});
    std::vector<std::string> lines;
    host::capture_out([&](std::string_view s) { lines.emplace_back(s); });
    // The output hook refers to the local `lines` and the home variable belongs to the whole
    // process, so both are put back on a throw too, before another test runs.
    try {
        run_stages(r, list);
    } catch (...) {
        host::capture_out({});
        os::setenv(home_var, old_home);
        throw;
    }
    host::capture_out({});
    os::setenv(home_var, old_home);

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Готово: 0:09.0 → " + text::fmt(r.dur) + "\n  " + dir + "/Глава.wav\n  " + dir +
                                "/Глава отчёт.txt");
    const std::string rep = test::read_text_mode(d / os::u8path("Глава отчёт.txt"));
    EXPECT_NE(rep.find("«старухой» → «старушкой»"), std::string::npos) << rep;
    EXPECT_NE(rep.find("Пропущено:\n"), std::string::npos) << rep;
    EXPECT_NE(rep.find("«самого»\n"), std::string::npos) << rep;
    // The listed word is kept out of the report, while the detailed file below still shows it.
    EXPECT_EQ(rep.find("старек"), std::string::npos) << rep;
    const std::string details = test::read_text_mode(d / os::u8path("Глава подробно.txt"));
    EXPECT_NE(details.find("«старик» → «старек»"), std::string::npos) << details;
    const std::string sums = test::read_text_mode(d / os::u8path("Глава итог.tsv"));
    EXPECT_NE(sums.find("оговорки\t1\nпропуски\t1\nсловник\t1\n"), std::string::npos) << sums;
    for (const char* f : {" спорные.tsv", " данные.json", " вырезы.tsv", " главы.tsv", " метки.tsv"})
        EXPECT_TRUE(fs::exists(d / (std::string("Глава") + f))) << f;
}

}  // namespace

}  // namespace slv::pipeline
