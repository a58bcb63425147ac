#include "support/support.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/wait.h>
#endif
#include <unistd.h>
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

namespace slv::test {

TempDir::TempDir(const std::string& prefix) {
    std::random_device rd;
    const char* base = std::getenv("TMPDIR");
    fs::path root = base && *base ? base : "/tmp";
    for (int i = 0; i < 100; ++i) {
        fs::path p = root / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (fs::create_directories(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

static fs::path env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? fs::path(v) : fs::path(fallback);
}

fs::path source_dir() { return env_or("SLV_SOURCE_DIR", SLV_SOURCE_DIR_DEFAULT); }

size_t replay_fuzz_inputs(const std::string& target, void (*run)(const uint8_t*, size_t)) {
    size_t seeds = 0;
    for (const char* kind : {"corpus", "regress"}) {
        fs::path dir = source_dir() / "tests" / "fuzz" / kind / target;
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string data = read_text(e.path());
            EXPECT_NO_THROW(run(reinterpret_cast<const uint8_t*>(data.data()), data.size())) << e.path();
            seeds += std::string_view(kind) == "corpus";
        }
    }
    return seeds;
}
fs::path shared_dir() { return env_or("SLV_SHARED_DIR", SLV_SHARED_DIR_DEFAULT); }
fs::path gigaam_ref_dir() { return source_dir() / "tests" / "fixtures" / "gigaam-ref"; }
fs::path binary_dir() { return env_or("SLV_BINARY_DIR", SLV_BINARY_DIR_DEFAULT); }

void write_text(const fs::path& p, const std::string& data) {
    std::ofstream f(p, std::ios::binary);
    f << data;
    if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_text(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string zip_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
    TempDir d("slv-zip");
    auto p = d / "a.zip";
    int err = 0;
    ::zip_t* z = zip_open(p.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("cannot create a zip");
    for (auto& [name, data] : members) {
        zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
        if (!s || zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip add");
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip close");
    return read_text(p);
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::u8string n = e.path().filename().u8string();
        names.emplace_back(n.begin(), n.end());
    }
    std::sort(names.begin(), names.end());
    return names;
}

#ifndef _WIN32
int with_file_limit(std::uint64_t bytes, const std::function<int()>& fn) {
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit r{rlim_t(bytes), rlim_t(bytes)};
        int status = ::setrlimit(RLIMIT_FSIZE, &r) == 0 ? fn() : 99;
        std::fflush(nullptr);
        ::_exit(status);
    }
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
#endif

void write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    write_text(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
}

PathFront::PathFront(const fs::path& dir) {
    const char* old = std::getenv("PATH");
    had_ = old != nullptr;
    old_ = old ? old : "";
#ifdef _WIN32
    ::_putenv_s("PATH", (dir.string() + ";" + old_).c_str());
#else
    ::setenv("PATH", (dir.string() + ":" + old_).c_str(), 1);
#endif
}

PathFront::~PathFront() {
#ifdef _WIN32
    ::_putenv_s("PATH", old_.c_str());
#else
    if (had_) {
        ::setenv("PATH", old_.c_str(), 1);
    } else {
        ::unsetenv("PATH");
    }
#endif
}

}  // namespace slv::test
