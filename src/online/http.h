#pragma once
// The HTTPS client of the online side: GET with the body handed over in
// pieces, and the three ways a request fails. Certificates are always checked
// (against the system's trust store); proxies come from the environment.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors.h"

namespace slv::online::http {

// The server answered with an error status (or a final status that is not a success).
class StatusFailure : public Error {
public:
    StatusFailure(int code, std::string text) : Error(std::move(text)), code(code) {}
    const char* type_name() const noexcept override { return "HTTPError"; }
    int code;
};

// The exchange stopped: name not resolved, connection refused or lost, TLS
// failure, time-out.
class ConnectionFailure : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "URLError"; }
};

// The body came slower than the lowest rate asked for (see get).
class TooSlow : public ConnectionFailure {
public:
    using ConnectionFailure::ConnectionFailure;
};

// Everything else about a document or an address that cannot be used.
class FormatFailure : public Error {
public:
    using Error::Error;
    const char* type_name() const noexcept override { return "ValueError"; }
};

// The header every request of ours carries.
inline constexpr const char* USER_AGENT = "Selvarin";

// Hands the pieces of the body to on_data as they arrive, once the final
// answer (redirects followed) has a success status. on_data returns false to
// stop reading; that is no failure. `timeout` bounds the connection attempt
// and every stretch without data, not the whole transfer. An address without
// a scheme is a FormatFailure before any connection.
// on_open, when given, is called once the success status is known, before
// the first piece (also for an empty body).
void get(const std::string& url, double timeout, const std::function<bool(std::string_view)>& on_data,
         const std::function<void()>& on_open = {});

// What the final success answer said about its body.
struct Head {
    int status = 0;                       // 200 to 299
    std::optional<std::uint64_t> length;  // Content-Length
    std::string range;                    // Content-Range, "" when absent
    std::string etag, last_modified;      // ETag, Last-Modified, "" when absent
};
// The same with extra request headers ("Name: value") and the answer's head
// handed to on_head where get hands nothing to on_open. A body that brings
// fewer than `min_rate` bytes a second over `timeout` seconds is given up
// as TooSlow.
void get(const std::string& url, double timeout, const std::vector<std::string>& headers,
         const std::function<bool(std::string_view)>& on_data, const std::function<void(const Head&)>& on_head,
         long min_rate = 1);

#ifdef SLV_TEST_SEAMS
namespace testing {
// Trust only this certificate authority (empty: the system's trust store).
void set_ca_file(const std::filesystem::path& ca);
}  // namespace testing
#endif

}  // namespace slv::online::http
