/*
 * Gives tests their surroundings: temporary folders, whole-file reading and writing, zip archives,
 * environment changes and a child process with a file-size limit. Files that cannot be read throw,
 * while checks on the code under test are gtest expectations that let the test go on. The folder
 * functions, TempDir and PathFront read the process environment through get_env, so a value
 * changed by set_env affects later calls. TempDir and PathFront undo their work in their
 * destructors, so it lasts as long as the object.
 */
#include "support/support.h"

#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "os/files.h"

namespace slv::test {

namespace {
#ifdef _WIN32
std::wstring wide(const std::string& s) {
    // This call only measures. The length is passed explicitly, so no terminator is counted and an
    // empty string skips the second call.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring w(size_t(n), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
    return w;
}
std::string narrow(const wchar_t* w) {
    // With -1 the count includes the terminator: "ab" gives 3, the string gets 2 characters, and
    // the second call's closing zero lands on the string's own.
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? size_t(n - 1) : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}
unsigned long pid() { return static_cast<unsigned long>(::_getpid()); }
const char path_separator = ';';
#else
unsigned long pid() { return static_cast<unsigned long>(::getpid()); }
const char path_separator = ':';
#endif

// The variable as UTF-8 text (the narrow getenv of Windows gives the ANSI
// code page).
std::optional<std::string> get_env(const char* name) {
#ifdef _WIN32
    const wchar_t* v = ::_wgetenv(wide(name).c_str());
    if (!v) return std::nullopt;
    return narrow(v);
#else
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
#endif
}
}  // namespace

TempDir::TempDir(const std::string& prefix) {
    std::random_device rd;
    const std::string base = get_env("TMPDIR").value_or("");
#ifdef _WIN32
    fs::path root = !base.empty() ? u8path(base) : fs::temp_directory_path();
#else
    fs::path root = !base.empty() ? u8path(base) : fs::path("/tmp");
#endif
    for (int i = 0; i < 100; ++i) {
        fs::path p = root / u8path(prefix + "-" + std::to_string(pid()) + "-" + std::to_string(rd()));
        // False means the folder already existed, so only a newly made one is taken; a name
        // collision tries another random number.
        if (fs::create_directories(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    os::remove_all(path_, ec);
}

static fs::path env_or(const char* name, const char* fallback) {
    // A variable set to nothing counts as unset, so the fallback applies to both.
    const std::string v = get_env(name).value_or("");
    return u8path(!v.empty() ? v : fallback);
}

fs::path source_dir() { return env_or("SLV_SOURCE_DIR", SLV_SOURCE_DIR_DEFAULT); }

size_t replay_fuzz_inputs(const std::string& target, void (*run)(const uint8_t*, size_t)) {
    size_t seeds = 0;
    for (const char* kind : {"corpus", "regress"}) {
        fs::path dir = source_dir() / "tests" / "fuzz" / kind / u8path(target);
        // A target need not have both folders; a missing one adds no inputs.
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string data = read_text(e.path());
            EXPECT_NO_THROW(run(reinterpret_cast<const uint8_t*>(data.data()), data.size())) << e.path();
            // Inputs from regress are run but not counted: three corpus files and two regress
            // files return 3.
            seeds += std::string_view(kind) == "corpus";
        }
    }
    return seeds;
}
fs::path shared_dir() { return env_or("SLV_SHARED_DIR", SLV_SHARED_DIR_DEFAULT); }
fs::path gigaam_ref_dir() { return source_dir() / "tests" / "fixtures" / "gigaam-ref"; }
fs::path binary_dir() { return env_or("SLV_BINARY_DIR", SLV_BINARY_DIR_DEFAULT); }

void write_text(const FileName& p, const std::string& data) {
    std::ofstream f(p.path, std::ios::binary);
    f << data;
    if (!f) throw std::runtime_error("cannot write " + u8text(p.path));
}

std::string read_text(const FileName& p) {
    std::ifstream f(p.path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + u8text(p.path));
    std::ostringstream s;
    // Inserting an empty file sets the failbit of s alone, so the result is an empty string, not
    // an error.
    s << f.rdbuf();
    return s.str();
}

std::string read_text_mode(const FileName& p) {
    const std::string s = read_text(p);
    std::string lf;
    // Drops only a CR directly before an LF; a lone CR stays in the text.
    for (size_t i = 0; i < s.size(); ++i)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')) lf += s[i];
    // Every line end a CR LF on Windows, none of them elsewhere.
    const size_t pairs = s.size() - lf.size();
    // Mixed line ends fail everywhere: "a\r\nb\n" has 1 pair and 2 line ends, where Windows
    // expects 2 pairs and other systems 0.
    EXPECT_EQ(pairs, os::WIN ? size_t(std::count(lf.begin(), lf.end(), '\n')) : 0) << "line ends of " << u8text(p.path);
    return lf;
}

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
    TempDir d("slv-zip");
    auto p = d / "a.zip";
    int err = 0;
    ::zip_t* z = zip_open(u8text(p).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);  // libzip takes UTF-8
    if (!z) throw std::runtime_error("cannot create a zip");
    for (auto& [name, data] : members) {
        // The final 0 leaves the buffer ours, and libzip reads it only in zip_close, so members
        // must stay alive and unchanged until then.
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add");
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip close");
    return read_text(p);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const os::Entry& e : os::list(dir)) {
        std::u8string n = e.path.filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    // Folder listings have no dependable order; sorting by UTF-8 bytes lets tests compare against
    // a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

#ifdef _WIN32
int with_file_limit(std::uint64_t, const std::function<int()>&) {
    throw std::logic_error(no_file_limit);
}
#else
int with_file_limit(std::uint64_t bytes, const std::function<int()>& fn) {
    // Output still buffered at the fork would be copied into the child and written twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{rlim_t(bytes), rlim_t(bytes)};
        // 99 reports that the limit could not be set, so fn should not return it. An exit status
        // keeps only the low 8 bits: 256 would arrive as 0.
        int status = ::setrlimit(RLIMIT_FSIZE, &r) == 0 ? fn() : 99;
        // _exit flushes no stdio buffers, so what fn printed must be flushed here.
        std::fflush(nullptr);
        ::_exit(status);
    }
    int st = 0;
    // A signal can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
#endif

void set_env(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
    // The C library's copy and the system's block both: _wputenv_s updates
    // the two, and an empty value removes the variable.
    ::_wputenv_s(wide(name).c_str(), value ? wide(*value).c_str() : L"");
#else
    value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
#endif
}

void write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    write_text(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

PathFront::PathFront(const fs::path& dir) {
    const std::optional<std::string> old = get_env("PATH");
    // Keeps an unset PATH apart from an empty one, so the destructor can restore either.
    had_ = old.has_value();
    old_ = old.value_or("");
    set_env("PATH", u8text(dir) + path_separator + old_);
}

// Restores the value seen at construction, so nested objects must end in reverse order.
PathFront::~PathFront() { set_env("PATH", had_ ? std::optional<std::string>(old_) : std::nullopt); }

}  // namespace slv::test
