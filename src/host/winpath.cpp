/*
 * On Windows, turns file paths into ones that a program opening files by narrow name can take, and
 * moves the temporary folder to such a path. A short ASCII path stays as it is; otherwise the
 * system's short name is tried first, and failing that the file is linked or copied under an ASCII
 * root. Environment, separator and temporary folder are reached through platform(), which can be
 * replaced.
 */
#include "host/winpath.h"

#include <openssl/sha.h>

#include <cstdio>
#include <system_error>

#include "base/files.h"
#include "os/files.h"
#include "os/filetime.h"
#include "os/longpath.h"
#include "os/os.h"

namespace slv::host::winpath {

Platform real_platform() {
    return Platform{
        os::WIN,
        os::WIN ? '\\' : '/',
        [](const std::string& n) { return os::getenv(n); },
        [](const std::string& n, const std::string& v) { os::setenv(n, v); },
        [](const std::string& p) { return os::short_path_name(p); },
        [] { return os::tempdir(); },
        [](const fs::path& p) { os::set_tempdir(p); },
    };
}

Platform& platform() {
    static Platform p = real_platform();
    return p;
}

namespace {
std::string join(const std::string& a, const std::string& b) {
    char sep = platform().sep;
    if (a.empty()) return b;
    if (a.back() == sep || a.back() == '/') return a + b;
    return a + sep + b;
}
}  // namespace

bool _ascii(std::string_view p) {
    // Unsigned matters: as signed char, the bytes of UTF-8 letters would be negative and pass the
    // test.
    for (unsigned char c : p)
        if (c > 127) return false;
    return true;
}

namespace {
// What a program that opens by a narrow name takes: ASCII, and shorter than
// MAX_PATH, which it cannot pass.
bool openable(std::string_view p) { return _ascii(p) && p.size() < os::LONG_PATH; }
}  // namespace

std::string safe_root() {
    auto& P = platform();
    std::string pub;
    // A PUBLIC with non-ASCII letters would be no help, so the path is then built from the system
    // drive, by default C:\Users\Public\Selvarin.
    if (auto v = P.getenv("PUBLIC"); v && !v->empty() && _ascii(*v)) {
        pub = *v;
    } else {
        std::string drive = P.getenv("SystemDrive").value_or("C:");
        pub = join(join(drive + P.sep, "Users"), "Public");
    }
    return join(pub, "Selvarin");
}

std::optional<std::string> short_(const std::string& p) {
    auto& P = platform();
    if (!P.win) return std::nullopt;
    try {
        // A volume may keep no short names, and a short name can itself fail openable; both cases,
        // like an exception, end as nullopt.
        auto s = P.short_path(p);
        if (s && openable(*s)) return s;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

std::string extension(const std::string& p) {
    size_t slash = p.find_last_of(platform().win ? "/\\" : "/");
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    // Leading dots do not start an extension.
    size_t first = name.find_first_not_of('.');
    // "..a" has first = 2 and dot = 1, hence no extension; "a.tar.gz" gives ".gz".
    if (first == std::string::npos || dot < first) return {};
    return name.substr(dot);
}

std::string native(const std::string& p) {
    auto& P = platform();
    if (!P.win || openable(p)) return p;
    if (auto s = short_(p); s && !s->empty()) return *s;
    std::error_code ec;
    const fs::path src = os::u8path(p);
    if (!os::is_regular_file(src, ec)) return p;
    auto size = os::file_size(src);
    auto ns = os::modified_ns(src);
    std::string abs = os::u8text(fs::absolute(src).lexically_normal());
    // Size and modification time belong to the key, so an edited file gets a new name instead of
    // its stale copy.
    std::string key = abs + "|" + std::to_string(size) + "|" + std::to_string(ns);
    unsigned char dig[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), dig);
    // Five digest bytes make ten hex digits, plus the zero that snprintf writes.
    char hex[11];
    for (int i = 0; i < 5; ++i) std::snprintf(hex + 2 * i, 3, "%02x", dig[i]);
    std::string ext = extension(p);
    if (!_ascii(ext)) ext.clear();
    std::string store = join(safe_root(), "files");
    os::create_directories(os::u8path(store));
    std::string target = join(store, std::string(hex, 10) + ext);
    const fs::path dst = os::u8path(target);
    // A target of another size, such as a copy cut short, is not reused.
    if (os::exists(dst, ec) && os::file_size(dst, ec) == size && !ec) return target;
    os::link_or_copy(src, dst);
    return target;
}

void ascii_tmp() {
    auto& P = platform();
    if (!P.win) return;
    fs::path cur = P.tempdir();
    if (_ascii(os::u8text(cur))) return;
    std::string dir;
    if (auto s = short_(os::u8text(cur))) dir = *s;
    else dir = join(safe_root(), "tmp");
    std::error_code ec;
    os::create_directories(os::u8path(dir), ec);
    // When the new folder cannot be created, the old one stays in force.
    if (ec) return;
    // The environment is for child processes, set_tempdir for this one.
    for (const char* v : {"TMP", "TEMP", "TMPDIR"}) P.setenv(v, dir);
    P.set_tempdir(os::u8path(dir));
}

sentencepiece::util::Status load(sentencepiece::SentencePieceProcessor& sp, const std::string& filename) {
    std::error_code ec;
    // A non-ASCII name is opened here and only the bytes are passed on; a missing file still goes
    // to Load, whose status reports it.
    if (!_ascii(filename) && os::is_regular_file(os::u8path(filename), ec)) {
        std::string bytes = read_file(os::u8path(filename));
        return sp.LoadFromSerializedProto(bytes);
    }
    return sp.Load(filename);
}

}  // namespace slv::host::winpath
