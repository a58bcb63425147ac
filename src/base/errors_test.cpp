/*
 * Checks the error names and exit statuses, then the whole-file helpers on real temporary folders.
 * The file tests write through write_atomic, read the result back and list the folder, so a
 * leftover temporary file fails them as surely as wrong contents. One test cuts a write short to
 * see that the old text survives.
 */
#include "base/errors.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>

#include "base/files.h"
#include "support/support.h"

namespace slv {

TEST(Errors, TypeNamesAreStable) {
    EXPECT_EQ(type_name(UserError("Это не MOBI-файл.")), "UserError");
    EXPECT_EQ(type_name(std::bad_alloc()), "MemoryError");
    EXPECT_EQ(type_name(std::filesystem::filesystem_error("x", std::make_error_code(std::errc::permission_denied))),
              "OSError");
    // Goes through the exception_ptr overload, which must give the same names as the direct one.
    EXPECT_EQ(type_name(std::make_exception_ptr(std::invalid_argument("x"))), "ValueError");
}

TEST(Errors, ExitRequestStatus) {
    EXPECT_EQ(exit_status(ExitRequest()), 0);
    EXPECT_EQ(exit_status(ExitRequest(2)), 2);
    // Capture has to start before exit_status writes, and reading it back ends it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_status(ExitRequest(std::string("Нельзя."))), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Нельзя.\n");
}

TEST(Files, WriteAtomicReplacesAndLeavesNoPart) {
    test::TempDir d;
    auto p = d / "итог.tsv";
    write_atomic(p, "one");
    // The second write meets an existing file, so the rename has something to replace.
    write_atomic(p, "two");
    EXPECT_EQ(read_file(p), "two");
    EXPECT_EQ(test::names_in(d.path()), std::vector<std::string>{"итог.tsv"});
}

// Names made from UTF-8 text reach the file system as that text (Windows
// would read a plain string in its ANSI code page).
TEST(Files, CyrillicNamesSurvive) {
    test::TempDir d;
    const fs::path dir = u8path(u8text(d.path()) + "/Чтец «Анна»");
    fs::create_directory(dir);
    const fs::path p = u8path(u8text(dir) + "/Запись.txt");
    write_atomic(p, "раз");
    write_atomic(p, "два");
    EXPECT_EQ(read_file(dir / fs::path(u8"Запись.txt")), "два");
    EXPECT_EQ(test::names_in(d.path()), std::vector<std::string>{"Чтец «Анна»"});
    EXPECT_EQ(test::names_in(dir), std::vector<std::string>{"Запись.txt"});
    const fs::path tmp = temp_beside(p, ".черновик");
    EXPECT_EQ(u8text(tmp.parent_path()), u8text(dir));
    // Only the start is compared, since the process id and random part after it vary.
    EXPECT_EQ(u8text(tmp.filename()).rfind("Запись.txt.", 0), 0u) << u8text(tmp);
    EXPECT_EQ(u8text(tmp.extension()), ".черновик");
    // The given temporary name is used up by the rename, so the listing below holds two names.
    write_atomic(dir / fs::path(u8"Итог.txt"), "три", tmp);
    EXPECT_EQ(test::read_text(u8text(dir) + "/Итог.txt"), "три");
    EXPECT_EQ(test::names_in(dir), (std::vector<std::string>{"Запись.txt", "Итог.txt"}));
}

TEST(Files, FailedWriteKeepsOldFileAndLeavesNoTemporary) {
    test::TempDir d;
    auto p = d / "a.txt";
    EXPECT_THROW(read_file(d / "missing"), std::filesystem::filesystem_error);
    write_atomic(p, "old");
    if (!test::file_limit_available) GTEST_SKIP() << test::no_file_limit;
    // The disk fills up part-way through the new text.
    int r = test::with_file_limit(4096, [&] {
        try {
            // 1 << 20 is 1048576 bytes, far over the 4096 allowed, so the write must throw; the
            // lambda then gives 0, or 1 if it wrongly succeeded.
            write_atomic(p, std::string(1 << 20, 'n'));
        } catch (const std::filesystem::filesystem_error&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(r, 0);
    EXPECT_EQ(read_file(p), "old");
    EXPECT_EQ(test::names_in(d.path()), std::vector<std::string>{"a.txt"});
}

TEST(Files, TemporaryNamesAreNeverShared) {
    test::TempDir d;
    const auto a = temp_beside(d / "x.wav", ".wav"), b = temp_beside(d / "x.wav", ".wav");
    // Path, extension and process are the same, so only the random part can tell the two apart.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), d.path());
    EXPECT_EQ(a.extension(), ".wav");
    EXPECT_EQ(a.filename().string().rfind("x.wav.", 0), 0u) << a;
}

}  // namespace slv
