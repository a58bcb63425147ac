#pragma once
// Test fixture of the update side: a temporary installation, home and REAPER
// folder, a signing key made with OpenSSL, the local HTTPS server, and
// helpers that sign manifests and build packages.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <unistd.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/json.h"
#include "online/http.h"
#include "online/test_signer.h"
#include "online/update.h"
#include "os/os.h"
#include "support/https_server.h"
#include "support/support.h"

namespace slv::online::update::test {

namespace fs = std::filesystem;
using slv::test::HttpsServer;
using slv::test::Signer;
using slv::test::read_text;
using slv::test::TempDir;
using slv::test::write_text;

inline std::string hex(std::string_view b, bool upper = false) {
    const char* H = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += H[c >> 4];
        out += H[c & 15];
    }
    return out;
}

inline std::string sha256(std::string_view b) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(b.data()), b.size(), d);
    return hex(std::string_view(reinterpret_cast<const char*>(d), sizeof d));
}

inline std::string base64(std::string_view b) {
    std::string out(4 * ((b.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(b.data()), int(b.size()));
    out.resize(std::size_t(n));
    return out;
}

// A ZIP file; names ending in "/" become folder entries; names are stored as UTF-8.
// `stored` keeps the data uncompressed, so that tests can damage it in place.
inline void make_zip(const fs::path& p, const std::vector<std::pair<std::string, std::string>>& entries,
                     bool stored = false) {
    int err = 0;
    zip_t* z = zip_open(os::u8text(p).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    for (const auto& [name, data] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip_dir_add(z, name.substr(0, name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        void* copy = std::malloc(data.size() ? data.size() : 1);
        std::memcpy(copy, data.data(), data.size());
        zip_source_t* s = zip_source_buffer(z, copy, data.size(), 1);
        zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (i < 0) throw std::runtime_error(std::string("zip_file_add: ") + zip_strerror(z));
        if (stored) zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    }
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
}

// write_text with the missing folders made first.
inline void put(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    write_text(p, data);
}

inline const std::string PANEL = "Селварин - панель.lua";
// The same name as a path (a std::string is read in the ANSI code page on Windows).
inline const fs::path PANEL_FILE = os::u8path(PANEL);

// Windows' rule for files in use: a rename onto a held file fails for lack
// of permission, a held file cannot be deleted, but it can be moved.
struct InUse {
    std::set<fs::path> held;
    InUse() {
        testing::set_rename([this](const fs::path& from, const fs::path& to) {
            if (held.count(to) && fs::exists(to))
                throw fs::filesystem_error("rename", from, to, std::make_error_code(std::errc::permission_denied));
            fs::rename(from, to);
            if (held.erase(from)) held.insert(to);
        });
        testing::set_remove([this](const fs::path& p) {
            if (held.count(p)) throw fs::filesystem_error("remove", p, std::make_error_code(std::errc::permission_denied));
            return fs::remove(p);
        });
    }
    ~InUse() {
        testing::set_rename({});
        testing::set_remove({});
    }
};

inline json::Value read_status() { return json::parse(read_file(STATUS())); }

inline std::vector<std::string> keys(const json::Value& v) {
    std::vector<std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
    return out;
}

class UpdateTest : public ::testing::Test {
protected:
    TempDir tmp{"slv-update"};
    fs::path root = tmp / "root", home = tmp / "home", reaper = tmp / "reaper";
    fs::path panel_dir = reaper / "Scripts" / "Selvarin";
    std::string old_home;
    // The home folder's variable: Windows reads USERPROFILE.
#ifdef _WIN32
    const char* home_var = "USERPROFILE";
#else
    const char* home_var = "HOME";
#endif
    Signer signer;
    HttpsServer& server = HttpsServer::shared();
    const std::string manifest_path = "/selvarin/update.json";

    void SetUp() override {
        fs::create_directories(root);
        fs::create_directories(home);
        fs::create_directories(panel_dir);
        old_home = os::getenv(home_var).value_or("");
        os::setenv(home_var, home.string());
        os::setenv("NO_PROXY", "127.0.0.1,localhost");
        testing::set_root(root);
        testing::set_public(hex(signer.pub()));
        http::testing::set_ca_file(server.ca_file());
        server.clear_routes();
        server.clear_log();
        write_text(root / "settings.toml", "[update]\nurl = \"" + server.url(manifest_path) + "\"\n");
    }
    void TearDown() override {
        os::setenv(home_var, old_home);
        testing::set_root({});
        testing::set_public("");
        testing::set_rename({});
        testing::set_remove({});
        http::testing::set_ca_file({});
    }

    // The outer document for a signed inner text.
    std::string outer(const std::string& inner) const {
        return json::dumps(json::Value{{"m", base64(inner)}, {"sig", hex(signer.sign(inner))}});
    }
    void publish(const std::string& inner) { server.route(manifest_path, {{"body", outer(inner)}}); }
    void publish(const json::Value& inner) { publish(json::dumps(inner)); }

    // A package served at /pkg/NAME; returns its "win" record.
    json::Value package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& entries) {
        fs::create_directories(server.root() / "pkg");
        fs::path p = server.root() / "pkg" / name;
        make_zip(p, entries);
        std::string bytes = read_file(p);
        return {{"url", server.url("/pkg/" + name)}, {"size", bytes.size()}, {"sha256", sha256(bytes)}};
    }

    void set_panel_version(const fs::path& file, const std::string& v) {
        fs::create_directories(file.parent_path());
        write_text(file, "-- Селварин\nlocal VERSION = \"" + v + "\"\n");
    }
};

}  // namespace slv::online::update::test
