#include "support/https_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "base/files.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::test {

namespace {

void openssl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    os::RunOptions o;
    o.timeout = 60;
    auto r = os::run(argv, o);
    if (r.status != 0) throw std::runtime_error("openssl failed: " + r.err);
}

void make_ca(const fs::path& dir, const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(),
             "-days", "2", "-subj", "/CN=Selvarin test " + name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
}

}  // namespace

HttpsServer::HttpsServer(bool plain) : plain_(plain) {
    static std::atomic<int> servers{0};
    dir_ = fs::temp_directory_path() / ("slv-https-" + std::to_string(::getpid()) + "-" + std::to_string(++servers));
    fs::remove_all(dir_);
    root_ = dir_ / "root";
    control_ = dir_ / "control";
    fs::create_directories(root_);
    fs::create_directories(control_);
    clear_routes();
    std::vector<std::string> argv{"python3", (source_dir() / "tests/support/https_server.py").string(),
                                  "--root", root_.string(), "--control", control_.string()};
    if (plain) {
        argv.push_back("--plain");
    } else {
        make_certificates();
        argv.insert(argv.end(), {"--cert", (dir_ / "server.pem").string(), "--key", (dir_ / "server.key").string()});
    }
    thread_ = std::thread([argv] {
        os::RunOptions o;
        o.timeout = 1800;
        os::run(argv, o);
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(control_ / "port")) {
        if (std::chrono::steady_clock::now() > until) {
            write_text(control_ / "stop", "");
            thread_.join();
            throw std::runtime_error("the test HTTPS server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(read_text(control_ / "port"));
}

void HttpsServer::make_certificates() {
    make_ca(dir_, "ca");
    make_ca(dir_, "other");
    ca_ = dir_ / "ca.pem";
    other_ca_ = dir_ / "other.pem";
    write_text(dir_ / "server.ext",
               "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir_ / "server.key").string(), "-out", (dir_ / "server.csr").string(), "-subj", "/CN=127.0.0.1"});
    openssl({"x509", "-req", "-in", (dir_ / "server.csr").string(), "-CA", ca_.string(), "-CAkey",
             (dir_ / "ca.key").string(), "-CAcreateserial", "-out", (dir_ / "server.pem").string(), "-days", "2",
             "-extfile", (dir_ / "server.ext").string()});
}

HttpsServer::~HttpsServer() {
    write_text(control_ / "stop", "");
    if (thread_.joinable()) thread_.join();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string HttpsServer::url(const std::string& path) const {
    return (plain_ ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(port_) + path;
}

void HttpsServer::route(const std::string& path, const nlohmann::json& answer) {
    routes_[path] = answer;
    write_atomic(control_ / "routes.json", routes_.dump());
}

void HttpsServer::clear_routes() {
    routes_ = nlohmann::json::object();
    write_atomic(control_ / "routes.json", routes_.dump());
}

std::vector<nlohmann::json> HttpsServer::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(control_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<std::string> HttpsServer::posts() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(control_ / "posts"))
        if (e.path().extension() == ".body") names.push_back(e.path());
    std::sort(names.begin(), names.end());
    std::vector<std::string> out;
    for (const auto& p : names) out.push_back(read_file(p));
    return out;
}

void HttpsServer::clear_log() {
    std::error_code ec;
    fs::remove(control_ / "requests.jsonl", ec);
    for (const auto& e : fs::directory_iterator(control_ / "posts")) fs::remove(e.path(), ec);
}

HttpsServer& HttpsServer::shared() {
    static HttpsServer server;
    return server;
}

}  // namespace slv::test
