// Paths that name no regular file, and the Russian reasons of the system's
// failures.
#include "base/filecheck.h"
#include "base/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "os/os.h"
#include "support/support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace slv {
namespace {

// A device is refused by name before it is opened, as input and as output;
// a missing file and a regular file pass the checks.
TEST(Files, DevicesAreNeitherReadNorReplaced) {
    test::TempDir d;
    test::write_text(d / "a.txt", "текст");
    EXPECT_NO_THROW(check_input(d / "a.txt"));
    EXPECT_NO_THROW(check_input(d / "нет.txt"));
    EXPECT_NO_THROW(check_output(d / "a.txt"));
    EXPECT_NO_THROW(check_output(d / "нет.txt"));
    try {
        check_output(d.path());
        ADD_FAILURE() << "a folder taken for an output";
    } catch (const FileFailure& e) {
        EXPECT_EQ(e.what(), "Не удалось прочитать или записать файл «" + d.path().string() + "»: это папка, а не файл.");
    }
    EXPECT_THROW(check_output(fs::path()), UserError);
#ifdef _WIN32
    const fs::path dev = "NUL";
#else
    const fs::path dev = "/dev/zero";
#endif
    const std::string said = "Не удалось прочитать или записать файл «" + dev.string() + "»: это устройство, а не обычный файл.";
    // (Windows' own answer for a device name is its handle's type, seen by
    // the reader once it opens one.)
    if (!os::WIN) for (auto check : {check_input, check_output}) {
        try {
            check(dev);
            ADD_FAILURE() << "a device passed";
        } catch (const FileFailure& e) {
            EXPECT_EQ(e.what(), said);
        }
    }
    // Read without a check first: refused, never read to its (absent) end.
    try {
        read_file(dev);
        ADD_FAILURE() << "a device was read";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), not_regular_file());
        EXPECT_EQ(file_failure(e), said);
    }
#ifndef _WIN32
    // A pipe is input as the control panel feeds it, not refused; as an
    // output it would be replaced by the result.
    const fs::path fifo = d / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_NO_THROW(check_input(fifo));
    EXPECT_THROW(check_output(fifo), FileFailure);
#endif
}

// Every reason is a Russian phrase; one table serves the file messages and
// libsndfile's texts of the system's errors.
TEST(Files, SystemReasonsAreRussian) {
    auto latin = [](const std::string& s) { return s.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") != std::string::npos; };
    for (int err : {ENOENT, EACCES, EPERM, ENOSPC, EFBIG, EROFS, EISDIR, ENOTDIR, EEXIST, ENOTEMPTY, ENAMETOOLONG, EINVAL,
                    EIO, EMFILE, EBUSY, EXDEV, ELOOP, ENXIO, ENOMEM, 9999}) {
        const std::string why = system_reason(std::error_code(err, std::generic_category()));
        EXPECT_FALSE(why.empty() || latin(why)) << err << ": " << why;
        // The C runtime's own text, where it has one (mingw's names no ELOOP).
        const std::string text = std::strerror(err);
        if (err != 9999 && text.find("Unknown") == std::string::npos) {
            EXPECT_EQ(system_reason_in("System error : " + text + "."), why) << err;
            EXPECT_EQ(why.find("код"), std::string::npos) << err << ": " << why;
        }
    }
    EXPECT_EQ(system_reason(std::make_error_code(std::errc::invalid_argument)),
              "такое имя или действие система не принимает");
    EXPECT_EQ(system_reason(std::make_error_code(std::errc::not_a_directory)), "в пути вместо папки стоит файл");
    EXPECT_FALSE(latin(system_reason_in("Something odd.")));
}

}  // namespace
}  // namespace slv
