#pragma once
// A local HTTPS server for tests that talk to a web service: a certificate
// authority and a server certificate made with the openssl program, and
// https_server.py on 127.0.0.1 serving files, answering chosen statuses and
// recording requests and POST bodies.
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace slv::test {

namespace fs = std::filesystem;

class HttpsServer {
public:
    // Makes the certificates and starts the server; throws when it does not
    // come up. A plain server speaks HTTP and has no certificates.
    explicit HttpsServer(bool plain = false);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // "https://127.0.0.1:PORT" + path ("http://" for a plain server).
    std::string url(const std::string& path) const;
    // The folder whose files are served under "/".
    const fs::path& root() const { return root_; }
    // The test authority that issued the server's certificate.
    const fs::path& ca_file() const { return ca_; }
    // Another authority that did not: a client trusting only it must refuse the server.
    const fs::path& other_ca_file() const { return other_ca_; }

    // Answer for one path (see https_server.py for the keys), replacing any
    // earlier one; clear_routes forgets them all.
    void route(const std::string& path, const nlohmann::json& answer);
    void clear_routes();

    // Every request so far: {"n", "method", "path", "headers": [[k, v], ...]}.
    std::vector<nlohmann::json> requests() const;
    // The POST bodies so far, in order of arrival.
    std::vector<std::string> posts() const;
    // Forget the recorded requests and bodies.
    void clear_log();

    // One server per test process, started on first use.
    static HttpsServer& shared();

private:
    fs::path dir_, root_, control_, ca_, other_ca_;
    int port_ = 0;
    bool plain_ = false;
    nlohmann::json routes_ = nlohmann::json::object();
    std::thread thread_;
};

}  // namespace slv::test
