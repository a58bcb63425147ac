// A whole run in a folder whose paths pass MAX_PATH, as REAPER's media
// folders under a book's and a chapter's name get there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/e2e.h"
#include "os/files.h"
#include "support/run_fixture.h"

namespace slv {
namespace {

using e2e::selvarin;
using e2e::shown;

TEST(LongPaths, CheckAndSaveRunInAFolderOfThreeHundredCharacters) {
    test::RunFixture f;
    fs::path deep = f.home() / u8"Документы" / u8"REAPER Media";
    for (int i = 0; deep.native().size() < 300; ++i)
        deep /= os::u8path("Книга «Часы» ё, глава " + std::to_string(i) + " — " + std::string(60, 'x'));
    fs::create_directories(deep);
    const fs::path rec = deep / u8"запись.flac", book = deep / u8"книга.txt";
    fs::copy_file(f.recording(), rec);
    fs::copy_file(f.book(), book);
    ASSERT_GE(os::u8path(os::u8text(rec)).native().size(), 300u);

    auto c = selvarin({os::u8text(rec), os::u8text(book), "--plan-only"}, f.env());
    ASSERT_EQ(c.status, 0) << shown(c);
    EXPECT_TRUE(fs::is_regular_file(deep / u8"запись чистовик отчёт.txt"));
    const fs::path checked = deep / u8"запись чистовик распознано.json";
    ASSERT_TRUE(fs::is_regular_file(checked));

    // What a run that is gone left there: a process id no system hands out.
    const fs::path left = deep / u8"запись чистовик.wav.4194305-0a1b2c3d.part.wav";
    test::write_text(left, "RIFF");
    ASSERT_TRUE(os::exists(left));

    auto s = selvarin({os::u8text(rec), os::u8text(book), "--reuse", os::u8text(checked)}, f.env());
    ASSERT_EQ(s.status, 0) << shown(s);
    // The chapter files the run names in its final line are there.
    int wavs = 0;
    for (size_t at = 0, end; (end = s.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = s.out.substr(at, end - at);
        if (line.rfind("  ", 0) != 0 || !line.ends_with(".wav")) continue;
        EXPECT_TRUE(fs::is_regular_file(os::u8path(line.substr(2)))) << line;
        ++wavs;
    }
    EXPECT_EQ(wavs, 2) << shown(s);
    // No temporary beside the results: the run's own are renamed, the one
    // left by a run that is gone is swept away.
    const std::vector<os::Entry> entries = os::list(deep);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const os::Entry& e) { return e.path == rec; }));
    for (const os::Entry& e : entries)
        EXPECT_EQ(os::u8text(e.path.filename()).find(".part"), std::string::npos) << e.path;
}

}  // namespace
}  // namespace slv
