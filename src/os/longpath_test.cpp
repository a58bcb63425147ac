#include "os/longpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/utf.h"
#include "os/files.h"
#include "support/support.h"

namespace slv::os {
namespace {

std::string conv(const std::string& p, std::size_t limit = LONG_PATH) {
    return to_utf8(from_utf16(long_form(to_utf16(from_utf8(p)), limit)));
}

TEST(LongPath, Conversions) {
    struct Case {
        std::string in, out;
        std::size_t limit;
    };
    const Case cases[] = {
        // Under the limit: unchanged, separators and dots too.
        {"C:/a/./b/../c", "C:/a/./b/../c", 100},
        {"C:\\a", "C:\\a", 5},
        // At the limit: the verbatim form, backslashes, "." and ".." resolved.
        {"C:/a/./b/../c", "\\\\?\\C:\\a\\c", 13},
        {"d:\\Книги//Глава 1\\\\", "\\\\?\\d:\\Книги\\Глава 1", 10},
        {"C:\\..\\..\\x", "\\\\?\\C:\\x", 5},
        {"C:\\a\\..", "\\\\?\\C:\\", 5},
        // UNC: server and share are the root, not climbed above.
        {"\\\\server\\share\\a\\..\\..\\b", "\\\\?\\UNC\\server\\share\\b", 5},
        {"//server/share/a/./b", "\\\\?\\UNC\\server\\share\\a\\b", 5},
        {"\\\\server", "\\\\server", 5},
        {"\\\\server\\", "\\\\server\\", 5},
        // Verbatim and device forms as they are.
        {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b", 5},
        {"\\\\?\\UNC\\s\\h\\x", "\\\\?\\UNC\\s\\h\\x", 5},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x", 5},
        {"\\??\\C:\\x", "\\??\\C:\\x", 5},
        // Not absolute: relative, drive-relative, rooted on no drive.
        {"a\\b\\..\\c", "a\\b\\..\\c", 5},
        {"C:a\\..\\b", "C:a\\..\\b", 5},
        {"\\a\\..\\b", "\\a\\..\\b", 5},
        {"", "", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(conv(k.in, k.limit), k.out) << k.in;
}

TEST(LongPath, TheLimitIsMaxPathInUtf16Units) {
    // 259 units pass as they are; 260 take the verbatim form. A letter out of
    // the Basic Plane counts as two units.
    const std::string head = "C:\\";
    const std::string at259 = head + std::string(256, 'a');
    EXPECT_EQ(conv(at259), at259);
    EXPECT_EQ(conv(at259 + "b"), "\\\\?\\" + at259 + "b");
    const std::string wide = head + std::string(255, 'a') + "😀";  // 3 + 255 + 2 = 260
    EXPECT_EQ(conv(wide), "\\\\?\\" + wide);
    EXPECT_EQ(conv(head + std::string(255, 'a') + "ж"), head + std::string(255, 'a') + "ж");
    // Folders leave room for an 8.3 name.
    const std::string folder = head + std::string(246, 'a');
    EXPECT_EQ(conv(folder), folder);
    EXPECT_EQ(conv(folder + "b", LONG_FOLDER), "\\\\?\\" + folder + "b");
}

// A folder of 300 characters and more under `root`, named as REAPER's media
// folders under a book's and a chapter's name get.
fs::path deep_folder(const fs::path& root) {
    fs::path deep = root / u8"Документы" / u8"REAPER Media";
    for (int i = 0; deep.native().size() < 300; ++i)
        deep /= u8path("Книга «Часы» ё, д'Артаньян, глава " + std::to_string(i) + " — " + std::string(40, 'x'));
    return deep;
}

std::vector<std::pair<std::string, fs::file_type>> listed(const fs::path& dir) {
    std::vector<std::pair<std::string, fs::file_type>> out;
    for (const Entry& e : os::list(dir)) {
        EXPECT_EQ(e.path.parent_path(), dir);
        out.emplace_back(u8text(e.path.filename()), e.type);
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(LongPath, FileOperationsInAFolderOfThreeHundredCharacters) {
    test::TempDir t;
    const fs::path deep = deep_folder(t.path());
    ASSERT_GE(deep.native().size(), 300u);
    EXPECT_TRUE(os::create_directories(deep));
    EXPECT_FALSE(os::create_directories(deep));
    EXPECT_TRUE(os::is_directory(deep));
    EXPECT_TRUE(os::create_directory(deep / u8"глава"));
    EXPECT_FALSE(os::create_directory(deep / u8"глава"));

    const fs::path rec = deep / u8"запись.wav", copy = deep / u8"копия.wav", moved = deep / u8"перенесено.wav";
    write_atomic(rec, "RIFF....");
    EXPECT_TRUE(os::exists(rec));
    EXPECT_TRUE(os::is_regular_file(rec));
    EXPECT_EQ(os::status(rec).type(), fs::file_type::regular);
    EXPECT_EQ(os::file_size(rec), 8u);
    const auto age = std::chrono::file_clock::now() - os::last_write_time(rec);
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(5));

    EXPECT_TRUE(os::copy_file(rec, copy));
    EXPECT_FALSE(os::copy_file(rec, copy, fs::copy_options::skip_existing));
    write_atomic(moved, "older");
    os::rename(copy, moved);  // over the file there
    EXPECT_FALSE(os::exists(copy));
    EXPECT_EQ(read_file(moved), "RIFF....");
    EXPECT_EQ(listed(deep), (std::vector<std::pair<std::string, fs::file_type>>{
                                {u8text(u8"глава"), fs::file_type::directory},
                                {u8text(u8"запись.wav"), fs::file_type::regular},
                                {u8text(u8"перенесено.wav"), fs::file_type::regular}}));

    EXPECT_TRUE(os::remove(moved));
    EXPECT_FALSE(os::remove(moved));
    EXPECT_TRUE(os::remove(deep / u8"глава"));
    // Every folder from the first under t, and the recording.
    const auto folders = std::distance(deep.begin(), deep.end()) - std::distance(t.path().begin(), t.path().end());
    EXPECT_EQ(os::remove_all(t.path() / u8"Документы"), std::uintmax_t(folders + 1));
    EXPECT_FALSE(os::exists(t.path() / u8"Документы"));
    EXPECT_EQ(os::remove_all(t.path() / u8"Документы"), 0u);
}

TEST(LongPath, FileOperationsFailAsTheLibraryDoes) {
    test::TempDir t;
    const fs::path deep = deep_folder(t.path());
    os::create_directories(deep);
    const fs::path file = deep / u8"файл.txt", other = deep / u8"другой.txt", missing = deep / u8"нет";
    write_atomic(file, "x");
    write_atomic(other, "y");
    std::error_code ec;
    const auto expect = [&](const char* what, std::errc want) {
        EXPECT_EQ(ec, std::make_error_condition(want)) << what << ": " << ec.message();
        ec.clear();
    };
    EXPECT_EQ(os::status(missing, ec).type(), fs::file_type::not_found);
    expect("status", std::errc::no_such_file_or_directory);
    EXPECT_FALSE(os::exists(missing, ec));
    EXPECT_FALSE(ec);
    EXPECT_FALSE(os::exists(missing));
    EXPECT_FALSE(os::is_regular_file(missing));
    EXPECT_FALSE(os::remove(missing, ec));
    EXPECT_FALSE(ec);
    os::file_size(missing, ec);
    expect("file_size", std::errc::no_such_file_or_directory);
    os::file_size(deep, ec);
    expect("file_size of a folder", std::errc::is_a_directory);
    EXPECT_TRUE(os::list(missing, ec).empty());
    expect("list", std::errc::no_such_file_or_directory);
    EXPECT_FALSE(os::create_directories(file / u8"папка", ec));
    expect("create_directories under a file", std::errc::not_a_directory);
    EXPECT_FALSE(os::remove(deep, ec));
    expect("remove a folder not empty", std::errc::directory_not_empty);
    EXPECT_FALSE(os::copy_file(file, other, fs::copy_options::none, ec));
    expect("copy_file over a file", std::errc::file_exists);
    os::rename(missing, other, ec);
    expect("rename", std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_file(other), "y");
#ifdef _WIN32
    // A file another program holds open: the runtime's refusal, which the
    // updater takes for a file in use.
    std::FILE* held = _wfopen(win_name(file).c_str(), L"rb");
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(os::remove(file, ec));
    expect("remove a held file", std::errc::permission_denied);
    std::fclose(held);
    EXPECT_TRUE(os::remove(file));
    // A name Windows cannot hold names no file.
    EXPECT_FALSE(os::exists(deep / u8"а?б"));
    EXPECT_FALSE(os::remove(deep / u8"а?б", ec));
    EXPECT_FALSE(ec) << ec.message();
#endif
    // The throwing forms name the path, and the narrator reads the reason.
    try {
        os::file_size(missing);
        ADD_FAILURE() << "no failure";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.path1(), missing);
        EXPECT_NE(file_failure(e).find("такой папки или файла нет"), std::string::npos) << file_failure(e);
    }
    EXPECT_THROW(os::list(missing), fs::filesystem_error);
}

}  // namespace
}  // namespace slv::os
