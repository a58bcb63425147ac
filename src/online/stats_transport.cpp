// POST of a JSON object to the statistics endpoint, with `curl` as the
// second route.
#include "online/stats_transport.h"

#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "base/py.h"
#include "base/utf.h"
#include "os/os.h"

namespace slv::online::stats {

namespace {

std::string lossy(std::string_view bytes) { return to_utf8(from_utf8_lossy(bytes)); }

// libcurl wants its global set-up done before the first easy handle, and older versions of that
// call must not run in two threads at once; the once-flag covers both.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Received {
    CURL* curl = nullptr;
    std::string body;
};

// Returning 0 for a non-empty block makes libcurl stop with a write error. For a 500 with a body
// the transfer therefore ends as failed, yet the status stays readable from the handle, which is
// why Received carries it.
size_t on_write(char* data, size_t, size_t n, void* user) {
    auto* r = static_cast<Received*>(user);
    long code = 0;
    curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code > 299) return 0;  // an error reply's body is not read
    r->body.append(data, n);
    return n;
}

// Only web addresses go to curl: anything else could read as one of its options.
bool web_address(const std::string& url) {
    auto lower = to_utf8(py::lower(from_utf8_lossy(url.substr(0, 8))));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

}  // namespace

std::optional<Reply> _post_client(const std::string& url, const std::string& data, const PostOptions& opt) {
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) return std::nullopt;
    curl_slist* h = curl_slist_append(nullptr, "Content-Type: application/json");
    if (h) h = curl_slist_append(h, "Expect:");  // send the body at once, unasked
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(h, curl_slist_free_all);
    if (!headers) return std::nullopt;
    Received r;
    r.curl = c.get();
    CURL* e = c.get();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so data must outlive the transfer.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data.size()));
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opt.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, opt.ca_file.string().c_str());
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(opt.timeout * 1000));
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Rounded up and kept at 1 or more, since 0 would switch the stall check off: 0.5 gives 1
    // second. There is no limit on the whole transfer, so a slow reply that keeps moving may take
    // longer than the time-out.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(std::ceil(opt.timeout))));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &r);
    CURLcode rc = curl_easy_perform(e);
    long code = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    // Tested before rc, because an error reply with a body ends in the write error from on_write.
    // A 2xx reply cut off midway passes here and counts as no answer on the next line.
    if (code != 0 && (code < 200 || code > 299)) return Reply{int(code), ""};
    if (rc != CURLE_OK || code == 0) return std::nullopt;
    return Reply{int(code), lossy(r.body)};
}

Reply _curl_reply(std::string_view out) {
    std::string text = lossy(out);
    // The last line feed is the one the -w format adds, so those within the reply stay in the
    // text: "line\n\n200" gives "line\n" and 200.
    auto nl = text.rfind('\n');
    std::string digits = nl == std::string::npos ? text : text.substr(nl + 1);
    text = nl == std::string::npos ? "" : text.substr(0, nl);
    if (digits.empty()) return {0, text};
    try {
        std::int64_t code = py::to_int(std::string_view(digits));
        if (code < INT_MIN || code > INT_MAX) return {};
        return {int(code), text};
    } catch (const Error&) {
        return {};
    }
}

Reply _post_curl(const std::string& url, const std::string& data, const PostOptions& opt) {
    if (!web_address(url)) return {};
    os::RunOptions ro;
    ro.input = data;
    ro.timeout = opt.curl_timeout;
    if (!opt.ca_file.empty()) ro.env.push_back({"CURL_CA_BUNDLE", opt.ca_file.string()});
    try {
        // Without a fail option curl hands over error bodies too, unlike the first route. Its exit
        // status is not looked at: a failed connection shows as status 000, which becomes code 0.
        auto r = os::run({opt.curl, "-sS", "-m", std::to_string(long(opt.timeout)), "-w", "\n%{http_code}", "-H",
                          "Content-Type: application/json", "--data-binary", "@-", url},
                         ro);
        if (r.timed_out) return {};
        return _curl_reply(r.out);
    } catch (const std::exception&) {
        return {};
    }
}

Reply _post(const std::string& url, const json::Value& body, const PostOptions& opt) {
    std::string data = json::dumps(body);
    // A 404 or 500 is an answer and ends the matter here; a second send would deliver the same
    // events twice.
    if (auto r = _post_client(url, data, opt)) return *r;
    return _post_curl(url, data, opt);
}

}  // namespace slv::online::stats
