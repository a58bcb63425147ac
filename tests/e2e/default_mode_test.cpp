// The processing run in the default planning mode on the narration fixture:
// a check run from cached words, a save run that carries the check run's
// recognition over, and the cuts they plan; and the cuts planned for a
// narration with broken-off takes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/track.h"
#include "base/jsonfile.h"
#include "e2e/e2e.h"
#include "pipeline/run.h"
#include "support/run_fixture.h"

namespace slv {
namespace {

using e2e::selvarin;
using e2e::shown;

// A run ends with its final line: "Готово: ", the lengths, the files, the report.
void ends_done(const os::RunResult& r, const fs::path& report) {
    EXPECT_NE(r.out.find("\nГотово: "), std::string::npos) << shown(r);
    // The whole path, with its drive on Windows.
    EXPECT_TRUE(r.out.ends_with("\n  " + os::u8text(fs::absolute(report)) + "\n")) << shown(r);
    EXPECT_TRUE(fs::is_regular_file(report));
}

json::Value narration(const std::string& folder = "run") {
    return *text::load_json(test::run_fixture_file("narration.json", folder));
}

std::pair<double, double> span(const json::Value& n, const char* key) {
    return {n[key][0].get<double>(), n[key][1].get<double>()};
}

std::string caches(const test::RunFixture& f) {
    std::string all;
    for (const std::string& s : test::RUN_FIXTURE_CACHES) all += test::read_text(f.cached(s)) + "\n";
    return all;
}

// Lines of `out` in order: each of `want` must come after the one before it.
void in_order(const std::string& out, const std::vector<std::string>& want) {
    size_t at = 0;
    for (const std::string& w : want) {
        const size_t p = out.find(w, at);
        ASSERT_NE(p, std::string::npos) << "no «" << w << "» after offset " << at << " in\n" << out;
        at = p + w.size();
    }
}

// No cut reaches more than `slack` seconds into a word of a take that stays.
void spares_kept_words(const pipeline::Run& r, const json::Value& n, double slack) {
    for (const auto& w : n["words"]) {
        if (w["kind"] != "") continue;
        const double a = w["start"].get<double>(), b = w["end"].get<double>();
        for (const audio::Cut& c : r.ops)
            EXPECT_FALSE(c.start < b - slack && c.end > a + slack)
                << w["text"].get<std::string>() << " " << a << ".." << b << " cut " << c.start << ".." << c.end;
    }
}

// A check run of the fixture in process, up to its cut plan.
pipeline::Run planned(const test::RunFixture& f) {
    // The fixture's home for this process, as its env() gives it to a child.
    std::vector<std::pair<std::string, std::optional<std::string>>> old;
    for (const auto& [k, v] : f.env()) {
        old.emplace_back(k, os::getenv(k));
        os::setenv(k, *v);
    }
    pipeline::Run r;
    r.args = {f.recording().string(), f.book().string(), "--plan-only", "--settings",
              (test::source_dir() / "install" / "settings.toml").string()};
    for (const pipeline::Stage& s : pipeline::stages()) {
        s.run(r);
        if (std::string(s.name) == "planning") break;
    }
    for (const auto& [k, v] : old) {
        if (v)
            os::setenv(k, *v);
        else
            os::unsetenv(k);
    }
    return r;
}

TEST(DefaultMode, CheckRunThenSaveRunWithReuse) {
    test::RunFixture f;
    const std::string seeded = caches(f);
    const fs::path dir = f.home();
    const std::vector<std::string> files = {f.recording().string(), f.book().string()};

    std::vector<std::string> check = files;
    check.push_back("--plan-only");
    auto c = selvarin(check, f.env());
    EXPECT_EQ(c.status, 0) << shown(c);
    in_order(c.out, {"Читаю книгу...\n", "Распознаю запись...\n", "Сверяю с текстом...\n", "Собираю WAV...\n"});
    ends_done(c, dir / u8"запись чистовик отчёт.txt");
    EXPECT_EQ(c.out.find("Беру распознавание из проверки"), std::string::npos);
    // Every word came from the caches: nothing was heard again or rewritten.
    // (The save run's reuse writes them anew from the check run's file.)
    EXPECT_EQ(caches(f), seeded);
    const fs::path checked = dir / u8"запись чистовик распознано.json";
    ASSERT_TRUE(fs::exists(checked));
    EXPECT_EQ(e2e::text_file(dir / u8"запись чистовик отпечаток.txt"), f.fingerprint() + "\n");
    EXPECT_FALSE(fs::exists(dir / u8"запись чистовик.wav"));

    std::vector<std::string> save = files;
    save.insert(save.end(), {"--reuse", checked.string()});
    auto s = selvarin(save, f.env());
    EXPECT_EQ(s.status, 0) << shown(s);
    in_order(s.out, {"Распознаю запись...\n", "Беру распознавание из проверки\n", "Сверяю с текстом...\n",
                     "Собираю WAV...\n"});
    ends_done(s, dir / u8"запись чистовик отчёт.txt");

    // Two chapter files and no whole copy; together they are as long as the
    // recording with the planned cuts out and their pauses in.
    std::vector<fs::path> chapters;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("запись чистовик — ") && e.path().extension() == ".wav")
            chapters.push_back(e.path());
    ASSERT_EQ(chapters.size(), 2u) << s.out;
    EXPECT_FALSE(fs::exists(dir / u8"запись чистовик.wav"));
    double clean = 0;
    for (const fs::path& p : chapters) {
        const audio::Info i = audio::info(p);
        clean += double(i.n) / i.sr;
    }
    const audio::Info src = audio::info(f.recording());
    double want = double(src.n) / src.sr;
    test::RunFixture again;
    for (const audio::Cut& c : planned(again).ops) want -= c.end - c.start - c.keep;
    EXPECT_NEAR(clean, want, 0.02);
}

// The cut plan of that check run.
TEST(DefaultMode, CutsTakeTheRetakeCoughPauseAndStutterAndSpareKeptWords) {
    test::RunFixture f;
    const pipeline::Run r = planned(f);
    EXPECT_EQ(r.mode, "v4");
    ASSERT_FALSE(r.ops.empty());

    const json::Value n = narration();
    auto cut_over = [&](double u, double v) {
        for (const audio::Cut& c : r.ops)
            if (c.start <= u && c.end >= v) return true;
        return false;
    };
    double first = 1e9, last = 0;
    for (const auto& w : n["words"])
        if (w["kind"] == "abandoned") {
            first = std::min(first, w["start"].get<double>());
            last = std::max(last, w["end"].get<double>());
        }
    struct Place {
        const char* what;
        double u, v;
    };
    const auto [c0, c1] = span(n, "cough");
    const auto [s0, s1] = span(n, "stutter");
    const auto [p0, p1] = span(n, "pause");
    for (const Place& p : {Place{"retake", first + 0.05, last - 0.05}, Place{"cough", c0 + 0.1, c1 - 0.1},
                           Place{"stutter", s0 + 0.05, s1 - 0.05}, Place{"pause", p0 + 1.0, p1 - 1.0}})
        EXPECT_TRUE(cut_over(p.u, p.v)) << p.what;

    // Cuts are merged and none reaches into a word that stays.
    for (size_t i = 1; i < r.ops.size(); ++i) EXPECT_LE(r.ops[i - 1].end, r.ops[i].start);
    spares_kept_words(r, n, 0.03);
}

// A take broken off after a word that the sentence before it ends with, a
// cough before it; then a sentence skipped and the next one broken off: both
// takes are cut, and every word of the takes that stay is kept whole.
TEST(DefaultMode, BrokenTakesAreCutAndKeptWordsLoseNoFrame) {
    test::RunFixture f("retakes");
    const pipeline::Run r = planned(f);
    ASSERT_FALSE(r.ops.empty());
    const json::Value n = narration("retakes");

    // The broken takes, each from its first word's start to its last word's end.
    std::vector<std::pair<double, double>> takes;
    bool in_take = false;
    for (const auto& w : n["words"]) {
        const bool broken = w["kind"] == "abandoned";
        if (broken && !in_take) takes.push_back({w["start"].get<double>(), 0});
        if (broken) takes.back().second = w["end"].get<double>();
        in_take = broken;
    }
    ASSERT_EQ(takes.size(), 2u);
    for (const auto& [u, v] : takes) {
        bool cut = false;
        for (const audio::Cut& c : r.ops) cut = cut || (c.start <= u + 0.05 && c.end >= v - 0.05);
        EXPECT_TRUE(cut) << "the take " << u << ".." << v << " is not cut";
    }
    // Not a frame of a word that stays.
    spares_kept_words(r, n, 0.0);
}

}  // namespace
}  // namespace slv
