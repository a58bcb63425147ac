#pragma once
// Paths a command is given, checked before anything opens them, and the
// system's reason found in a library's text.
#include <filesystem>
#include <string>
#include <system_error>

namespace slv {

namespace fs = std::filesystem;

// The code of a path that names a device or socket rather than a file;
// read_file fails with it, never reading such a thing.
std::error_code not_regular_file();

// An input path as the command is given it: a device or socket is refused
// (FileFailure) before anything opens it. A missing file, a folder or a
// pipe pass: the reader tells those in its own words.
void check_input(const fs::path& p);

// An output path as the command is given it: empty (UserError), a folder or
// anything else that exists and is not a regular file (FileFailure) is
// refused, so that no result is renamed over a device.
void check_output(const fs::path& p);

// system_reason for a library's message that holds the system's own text
// (strerror, as libsndfile gives it).
std::string system_reason_in(const std::string& text);

}  // namespace slv
