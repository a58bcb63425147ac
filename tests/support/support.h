#pragma once
// Helpers shared by the test executables.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "os/os.h"

namespace slv::test {

namespace fs = std::filesystem;

// A fresh folder under the system temporary folder, removed with its contents
// when the object goes away.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "slv-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / u8path(name); }
    fs::path operator/(const char* name) const { return path_ / u8path(name); }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

private:
    fs::path path_;
};

// The checkout's root, the shared folder beside it and the build folder
// (from the environment CTest sets, else the compiled-in paths).
fs::path source_dir();

// Feeds every kept input of a fuzz target (its seeds in tests/fuzz/corpus
// and its crash inputs in tests/fuzz/regress) to `run`, expecting no
// exception; returns how many seeds there were.
size_t replay_fuzz_inputs(const std::string& target, void (*run)(const uint8_t*, size_t));
fs::path shared_dir();
// The recogniser's reference data (three small models, their inputs and
// outputs), kept in the checkout under tests/fixtures.
fs::path gigaam_ref_dir();
fs::path binary_dir();

// A file's name as the helpers below take it: a path, or UTF-8 text (which
// Windows would otherwise read in its ANSI code page).
struct FileName {
    fs::path path;
    FileName(const fs::path& p) : path(p) {}
    FileName(const std::string& s) : path(u8path(s)) {}
    FileName(const char* s) : path(u8path(s)) {}
};

void write_text(const FileName& p, const std::string& data);
// A ZIP archive (deflated members, in the order given) as bytes.
std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members);
std::string read_text(const FileName& p);
// A file written in text mode with its line ends back to "\n"; the calling
// test fails where a line end is not the platform's.
std::string read_text_mode(const FileName& p);

// An executable shell script `body` at p, its folder made.
void write_script(const fs::path& p, const std::string& body);

// The names of a folder's entries, sorted (what a write left behind).
std::vector<std::string> names_in(const fs::path& dir);

// Runs fn in a forked child whose files cannot grow past `bytes` (a disk
// that fills up part-way: writes fail with EFBIG, SIGXFSZ ignored) and
// returns what fn returned, or -1 when the child died of a signal.
// Windows has no per-process file-size limit: there it throws, and the
// tests that need it skip first, e.g.
//   if (!test::file_limit_available) GTEST_SKIP() << test::no_file_limit;
int with_file_limit(std::uint64_t bytes, const std::function<int()>& fn);
#ifdef _WIN32
inline constexpr bool file_limit_available = false;
#else
inline constexpr bool file_limit_available = true;
#endif
inline constexpr const char* no_file_limit = "Windows has no per-process file-size limit to fill a disk part-way";

// Sets (or, given nothing, removes) an environment variable of this
// process, for the C library's getenv and for the system's own calls alike.
void set_env(const std::string& name, const std::optional<std::string>& value);

// Puts a folder in front of PATH while the object lives.
class PathFront {
public:
    explicit PathFront(const fs::path& dir);
    ~PathFront();
    PathFront(const PathFront&) = delete;
    PathFront& operator=(const PathFront&) = delete;

private:
    std::string old_;
    bool had_ = false;
};

// The member names of a JSON object, in its order.
template <class Object>
std::vector<std::string> keys(const Object& v) {
    std::vector<std::string> out;
    for (auto& [k, _] : v.items()) out.push_back(k);
    return out;
}

}  // namespace slv::test
