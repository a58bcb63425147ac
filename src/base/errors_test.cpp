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
    EXPECT_EQ(type_name(std::make_exception_ptr(std::invalid_argument("x"))), "ValueError");
}

TEST(Errors, ExitRequestStatus) {
    EXPECT_EQ(exit_status(ExitRequest()), 0);
    EXPECT_EQ(exit_status(ExitRequest(2)), 2);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_status(ExitRequest(std::string("Нельзя."))), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Нельзя.\n");
}

TEST(Files, WriteAtomicReplacesAndLeavesNoPart) {
    test::TempDir d;
    auto p = d / "итог.tsv";
    write_atomic(p, "one");
    write_atomic(p, "two");
    EXPECT_EQ(read_file(p), "two");
    EXPECT_FALSE(std::filesystem::exists(d / "итог.tsv.part"));
}

TEST(Files, FailedWriteKeepsOldFile) {
    test::TempDir d;
    auto p = d / "a.txt";
    write_atomic(p, "old");
    // A folder in the way of the temporary name makes the write fail.
    std::filesystem::create_directory(d / "a.txt.part");
    EXPECT_THROW(write_atomic(p, "new"), std::filesystem::filesystem_error);
    EXPECT_EQ(read_file(p), "old");
    EXPECT_THROW(read_file(d / "missing"), std::filesystem::filesystem_error);
}

}  // namespace slv
