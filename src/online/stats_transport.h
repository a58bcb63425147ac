#pragma once
// The one network operation of the statistics side: a JSON object sent by
// POST, first through the built-in HTTPS client, then, when that gets no
// answer at all, through the `curl` program. Certificates are checked on
// both routes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace slv::online::stats {

namespace fs = std::filesystem;

// What a POST yields: the HTTP status, 0 when none came, and the reply text
// (UTF-8, bad bytes as U+FFFD).
struct Reply {
    int code = 0;
    std::string text;
    bool operator==(const Reply&) const = default;
};

struct PostOptions {
    // Trust only this certificate authority; empty: the system's store.
    fs::path ca_file;
    // The second route's program, looked up on the search path.
    std::string curl = "curl";
    double timeout = 20;       // connection and every wait for data (first route)
    double curl_timeout = 30;  // the whole second route
};

// Posts json::dumps(body). Fails only when body cannot be written as JSON.
Reply _post(const std::string& url, const json::Value& body, const PostOptions& opt = {});

// The first route: nothing when it got no answer (no connection, name,
// TLS, time-out, broken reply); a 2xx status with its body, any other status
// with an empty text.
std::optional<Reply> _post_client(const std::string& url, const std::string& data, const PostOptions& opt);
// The second route: curl with the body on its standard input.
Reply _post_curl(const std::string& url, const std::string& data, const PostOptions& opt);
// curl's standard output: the reply, a line feed and the status digits.
Reply _curl_reply(std::string_view out);

}  // namespace slv::online::stats
