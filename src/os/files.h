#pragma once
// The file-system operations the program uses, in one place. On Linux they
// are std::filesystem's. On Windows they are the wide Win32 calls given the
// long form of the path (os/longpath.h): mingw's library goes through the C
// runtime, which a default Windows 10 refuses any path of MAX_PATH or more,
// and its folder listing cannot take the verbatim form at all.
//
// Results and errors are std::filesystem's: the same bool or value, the
// same kind of failure in the error code (Windows' codes are given as the
// errno values the C runtime would give where there is one), and the
// throwing forms throw std::filesystem::filesystem_error.
//
// Built as a library of its own below base, whose whole-file writes use it.
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

namespace slv::os {

namespace fs = std::filesystem;

#ifdef _WIN32
// The errno value the C runtime gives for a Windows error code (GetLastError),
// `otherwise` where it has none.
int errno_of(unsigned long e, int otherwise);
#endif

// A file's status; links are followed (status) or not (symlink_status).
fs::file_status status(const fs::path& p, std::error_code& ec) noexcept;
fs::file_status status(const fs::path& p);
fs::file_status symlink_status(const fs::path& p, std::error_code& ec) noexcept;

bool exists(const fs::path& p);
bool exists(const fs::path& p, std::error_code& ec) noexcept;
bool is_directory(const fs::path& p);
bool is_directory(const fs::path& p, std::error_code& ec) noexcept;
bool is_regular_file(const fs::path& p);
bool is_regular_file(const fs::path& p, std::error_code& ec) noexcept;

std::uintmax_t file_size(const fs::path& p);
std::uintmax_t file_size(const fs::path& p, std::error_code& ec) noexcept;
// On Windows in whole seconds, as the library's own clock there keeps it.
fs::file_time_type last_write_time(const fs::path& p);
fs::file_time_type last_write_time(const fs::path& p, std::error_code& ec) noexcept;

// False when there was nothing to remove.
bool remove(const fs::path& p);
bool remove(const fs::path& p, std::error_code& ec) noexcept;
// A folder with everything in it; a link is removed, not followed.
std::uintmax_t remove_all(const fs::path& p);
std::uintmax_t remove_all(const fs::path& p, std::error_code& ec) noexcept;

// False when the folder was there already.
bool create_directory(const fs::path& p);
bool create_directory(const fs::path& p, std::error_code& ec) noexcept;
bool create_directories(const fs::path& p);
bool create_directories(const fs::path& p, std::error_code& ec) noexcept;

// Replaces an existing file at `to`.
void rename(const fs::path& from, const fs::path& to);
void rename(const fs::path& from, const fs::path& to, std::error_code& ec) noexcept;

bool copy_file(const fs::path& from, const fs::path& to, fs::copy_options opt = fs::copy_options::none);
bool copy_file(const fs::path& from, const fs::path& to, fs::copy_options opt, std::error_code& ec) noexcept;

// One entry of a folder: its path (the folder as given, then the name) and
// its own kind, a link not followed.
struct Entry {
    fs::path path;
    fs::file_type type = fs::file_type::none;
};

// The folder's entries, without "." and "..", in no set order.
std::vector<Entry> list(const fs::path& dir);
std::vector<Entry> list(const fs::path& dir, std::error_code& ec);

}  // namespace slv::os
