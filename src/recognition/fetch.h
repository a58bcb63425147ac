#pragma once
// Bringing the main recogniser's missing model files from the model address.
// The HTTP client lives above recognition (online/http), so the program
// connects a transport at start; without one nothing is fetched and the
// loader reports the files missing as before.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace slv::recognition::fetch {

namespace fs = std::filesystem;

// What the final success answer said about its body.
struct Head {
    int status = 0;                       // 200 to 299
    std::optional<std::uint64_t> length;  // Content-Length
    std::string range;                    // Content-Range, "" when absent
    std::string etag, last_modified;      // ETag, Last-Modified, "" when absent
};

// The server answered with a status that is not a success.
class StatusError : public Error {
public:
    explicit StatusError(int code) : Error("HTTP Error " + std::to_string(code)), code(code) {}
    const char* type_name() const noexcept override { return "HTTPError"; }
    int code;
};

// The body came slower than the lowest rate the fetch accepts: below
// MIN_RATE bytes a second over a minute.
class TooSlow : public Error {
public:
    using Error::Error;
};
inline constexpr long MIN_RATE = 1024;

// One GET of `url` for its bytes from `from` on (0: the whole body, no range
// asked), the range only if the file still is the one `if_range` names (an
// ETag or a date; "": no condition). on_head gets the head of a success
// answer before the first piece, on_data the pieces. A status that is no
// success is a StatusError, a body too slow TooSlow; any other failure to
// exchange is another exception saying why.
using Get = std::function<void(const std::string& url, std::uint64_t from, const std::string& if_range,
                               const std::function<void(const Head&)>& on_head,
                               const std::function<void(std::string_view)>& on_data)>;

// The transport of this process (empty: none connected).
Get& transport();

// The model address: SLV_MODEL_URL when set, else the build's.
std::string address();

// Brings MODEL_FILE and TOKENIZER_FILE into `dir` when absent, each through
// "<file>.part" (resumed where the server allows it) and one rename. A run
// that finds another one fetching waits for it. A fetch that fails is a
// UserError with one Russian sentence; what arrived stays in the ".part".
void missing(const fs::path& dir);

// One file from `url` into `dest` as `missing` brings it.
void file(const std::string& url, const fs::path& dest);

// The file `name` in `dir` is in place but damaged: it is moved aside (as
// "<file>.damaged") and fetched anew. False, nothing moved, without a
// transport.
bool again(const fs::path& dir, const std::string& name);

}  // namespace slv::recognition::fetch
