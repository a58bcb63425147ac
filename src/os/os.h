#pragma once
// The platform layer: everything that differs between Windows and Linux.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/files.h"

namespace slv::os {

namespace fs = std::filesystem;

// True on Windows, the users' platform.
#ifdef _WIN32
inline constexpr bool WIN = true;
#else
inline constexpr bool WIN = false;
#endif

// Separator of the search path.
inline constexpr char PATH_SEP = WIN ? ';' : ':';

// The folders of a search path, in order. An empty element is left out: on
// POSIX it stands for the current folder, and a program lying in whatever
// folder we were started in must not run in place of a tool.
std::vector<std::string> search_dirs(std::string_view path);

// The Windows creation flag that keeps a child's console hidden. Where
// windows.h came first its macro of the same value stands in for it.
#ifndef CREATE_NO_WINDOW
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000UL;
#endif

// The windowless rule: no flags, or flags that test false, become
// CREATE_NO_WINDOW; non-zero flags of the caller are kept unchanged.
unsigned long creation_flags(std::optional<unsigned long> caller);

// A program that could not be started because it does not exist.
class ProgramNotFound : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "FileNotFoundError"; }
};

struct RunOptions {
    // Environment overrides: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    // Bytes for the child's standard input; none gives it an empty input.
    std::optional<std::string> input;
    // Seconds; when passed, the child is killed and reaped.
    std::optional<double> timeout;
    // Streamed lines (without the line end); a streamed stream is not captured.
    std::function<void(std::string_view)> on_stdout_line;
    std::function<void(std::string_view)> on_stderr_line;
    std::optional<fs::path> cwd;
    // Windows creation flags of the caller (see creation_flags).
    std::optional<unsigned long> creationflags;
};

struct RunResult {
    int status = 0;          // exit status; 128 + signal when killed by a signal
    bool timed_out = false;  // killed because the time-out passed
    std::string out, err;    // captured bytes
};

// Starts argv[0] (searched on PATH) with the arguments, never through a shell,
// and waits for it. Throws ProgramNotFound when the program does not exist and
// std::system_error for other start failures.
RunResult run(const std::vector<std::string>& argv, const RunOptions& opt = {});

// Environment access in one place, so tests and the start-up agree.
std::optional<std::string> getenv(const std::string& name);
void setenv(const std::string& name, const std::string& value);
void unsetenv(const std::string& name);

// The current user's home folder ("~").
fs::path home();

// Another user's home folder ("~name"), as the system's home expansion
// finds it; none when there is no such user.
std::optional<fs::path> user_home(const std::string& name);

// The process's temporary-folder setting: empty until set_tempdir is called.
std::optional<fs::path> tempdir_setting();
void set_tempdir(std::optional<fs::path> p);  // nothing clears it
// The temporary folder in force: the setting, else TMPDIR, TEMP, TMP, else
// the platform's default.
fs::path tempdir();

// A new folder in the temporary folder in force, removed with everything in
// it when the object goes away. Throws std::filesystem::filesystem_error
// when it cannot be made.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "slv");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Windows facts behind the ASCII-safe path rules; on Linux they are absent.
// GetShortPathNameW of an existing path.
std::optional<std::string> short_path_name(const std::string& p);

// The path named by UTF-8 text and the way back (base/files.h, below the
// platform layer, so that base builds its paths the same way).
using slv::u8path;
using slv::u8text;

// Makes `target` a hard link to `src`, or, where no link can be made, a
// copy written under a temporary name beside it (temp_beside) and moved over
// `target` in one step.
// Errors of the copy and the move reach the caller.
void link_or_copy(const fs::path& src, const fs::path& target);

}  // namespace slv::os
