// A whole run in a folder whose paths pass MAX_PATH, as REAPER's media
// folders under a book's and a chapter's name get there.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/e2e.h"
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

    auto c = selvarin({rec.string(), book.string(), "--plan-only"}, f.env());
    ASSERT_EQ(c.status, 0) << shown(c);
    EXPECT_TRUE(fs::is_regular_file(deep / u8"запись чистовик отчёт.txt"));
    const fs::path checked = deep / u8"запись чистовик распознано.json";
    ASSERT_TRUE(fs::is_regular_file(checked));

    auto s = selvarin({rec.string(), book.string(), "--reuse", checked.string()}, f.env());
    ASSERT_EQ(s.status, 0) << shown(s);
    int wavs = 0;
    for (const auto& e : fs::directory_iterator(deep)) wavs += e.path().extension() == ".wav";
    EXPECT_EQ(wavs, 2) << shown(s);
    // No temporary left beside the results.
    for (const auto& e : fs::directory_iterator(deep))
        EXPECT_EQ(os::u8text(e.path().filename()).find(".part"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace slv
