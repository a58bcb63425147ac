/*
 * Starts a Python HTTP or HTTPS server as a separate process and exchanges everything after its
 * start through files in a control folder. The constructor waits for the "port" file, so the
 * address is known once it returns. Tests then set answers through "routes.json" and read what
 * arrived from "requests.jsonl" and "posts". A "stop" file ends the server. On Windows the process
 * and its folder belong to the launcher, and this class neither starts nor stops them.
 */
#include "support/https_server.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include "base/files.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::test {

HttpsServer::HttpsServer(bool plain) : plain_(plain) {
#ifdef _WIN32
    // Under Wine the server and openssl are Linux programs, and Wine starts
    // those without handing back their output or exit status: the test's
    // launcher (tests/support/with-test-servers) runs them and names their folder.
    const char* name = plain ? "SLV_TEST_HTTP" : "SLV_TEST_HTTPS";
    const auto given = os::getenv(name);
    if (!given || given->empty())
        throw std::runtime_error(std::string(name) + " is not set: the test runs through tests/support/with-test-servers");
    dir_ = os::u8path(*given);
    root_ = dir_ / "root";
    control_ = dir_ / "control";
#else
    static std::atomic<int> servers{0};
    // The process id keeps parallel test processes apart and the counter keeps servers within one
    // process apart: the second server of process 4242 gets "slv-https-4242-2".
    dir_ = fs::temp_directory_path() / ("slv-https-" + std::to_string(::getpid()) + "-" + std::to_string(++servers));
    // Process ids recur, and a "port" file left in an old folder would end the wait below at once
    // with a dead port.
    fs::remove_all(dir_);
    root_ = dir_ / "root";
    control_ = dir_ / "control";
    fs::create_directories(root_);
    fs::create_directories(control_);
    std::vector<std::string> argv{"python3", (source_dir() / "tests/support/https_server.py").string(),
                                  "--root", root_.string(), "--control", control_.string()};
    argv.insert(argv.end(), plain ? std::initializer_list<std::string>{"--plain"}
                                  : std::initializer_list<std::string>{"--certs", dir_.string()});
    // The thread holds its own references to both values. The text is stored before the flag is
    // set, so whoever sees the flag can read the text without a race.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto said = std::make_shared<std::string>();
    thread_ = std::thread([argv, ended, said] {
        os::RunOptions o;
        o.timeout = 1800;
        *said = os::run(argv, o).err;
        *ended = true;
    });
#endif
    if (!plain) {
        ca_ = dir_ / "ca.pem";
        other_ca_ = dir_ / "other.pem";
    }
    clear_routes();
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(control_ / "port")) {
#ifndef _WIN32
        if (*ended) {
            // A throwing constructor runs no destructor, and destroying a thread that is still
            // joinable terminates the program.
            thread_.join();
            throw std::runtime_error("the test HTTPS server ended before it started: " + *said);
        }
#endif
        if (std::chrono::steady_clock::now() > until) {
            // The request to stop must precede the join, which lasts until the server process
            // ends.
            write_text(control_ / "stop", "");
            if (thread_.joinable()) thread_.join();
            throw std::runtime_error("the test HTTPS server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    port_ = std::stoi(read_text(control_ / "port"));
}

HttpsServer::~HttpsServer() {
#ifndef _WIN32
    write_text(control_ / "stop", "");
    if (thread_.joinable()) thread_.join();
    // The folder goes only after the join, when the server no longer uses it; the error code keeps
    // a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
#endif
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
    // Before the log file exists the stream yields no lines, so the result is empty.
    std::ifstream in(control_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    return out;
}

std::vector<std::string> HttpsServer::posts() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(control_ / "posts"))
        if (e.path().extension() == ".body") names.push_back(e.path());
    // Directory iteration has no fixed order; sorting makes the file names decide it.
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
    // Started on the first call and kept until the program exits, so routes and logs carry over
    // from one test to the next unless cleared.
    static HttpsServer server;
    return server;
}

}  // namespace slv::test
