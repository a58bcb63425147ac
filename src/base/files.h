#pragma once
// Whole-file reads and writes that never leave a half-written final name.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/errors.h"

namespace slv {

namespace fs = std::filesystem;

// The path named by UTF-8 text. A plain std::string is read in the ANSI
// code page on Windows, so text paths reach the file system through here.
inline fs::path u8path(std::string_view utf8) {
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}
// The path as UTF-8 text.
inline std::string u8text(const fs::path& p) {
    std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

// Reads the file's bytes; throws std::filesystem::filesystem_error when it
// cannot be opened or read.
std::string read_file(const fs::path& p);

// Writes `data` to a temporary name of its own beside p (temp_beside), then
// renames it over p in one step, so that concurrent writers never share one
// and the last rename wins whole. On any failure the temporary file is
// removed and the error reaches the caller; p is left as it was.
void write_atomic(const fs::path& p, std::string_view data);

// The same with a caller-chosen temporary name (reaper.ini uses ".slv").
void write_atomic(const fs::path& p, std::string_view data, const fs::path& tmp);

// A temporary name beside p that no other writer shares: p, a dot, this
// process's id and a random part, ".part", then `ext` (a WAV file keeps
// ".wav" last, so that tools choosing a format by the name still see it).
fs::path temp_beside(const fs::path& p, std::string_view ext = {});

// The system's reason for a failed file operation, as a Russian phrase
// ("такой папки или файла нет"), for the kinds a narrator meets.
std::string system_reason(const std::error_code& ec);

// One Russian sentence for a file the program could not read or write:
// the file's name (of a rename or copy, the target) and the reason.
std::string file_failure(const fs::filesystem_error& e);

// The file system's failure told by file_failure; its kind stays the file
// system's, as the support records name it.
class FileFailure : public Error {
public:
    explicit FileFailure(const fs::filesystem_error& e) : Error(file_failure(e)) {}
    const char* type_name() const noexcept override { return "OSError"; }
};

// Platform line end for files written in text mode.
std::string text_mode(std::string_view lf_text);

}  // namespace slv
