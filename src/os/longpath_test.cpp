#include "os/longpath.h"

#include <gtest/gtest.h>

#include "base/utf.h"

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

}  // namespace
}  // namespace slv::os
