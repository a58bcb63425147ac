/*
 * Performs one blocking GET through libcurl and hands the body to the caller piece by piece. get
 * keeps a Transfer on its stack; on_header gathers the Head and announces a success answer once,
 * and on_write passes on body data of success answers. An exception must not travel through curl's
 * C code, so the callbacks store it and return 0, which aborts the transfer, and get rethrows it
 * afterwards. The outcome is then judged in a fixed order: stored exception, requested stop, HTTP
 * status, connection error.
 */
#include "online/http.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "os/os.h"

namespace slv::online::http {

namespace {

#ifdef SLV_TEST_SEAMS
std::filesystem::path& ca_override() {
    static std::filesystem::path p;
    return p;
}
#endif

// curl_global_init must not run twice at once; call_once makes parallel first requests wait for
// one initialisation.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Shared by get and both callbacks during one curl_easy_perform. The pointers refer to get's own
// arguments, so it must not outlive that call.
struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(std::string_view)>* on_data = nullptr;
    const std::function<void(const Head&)>* on_head = nullptr;
    Head head;  // of the answer being read; a new status line starts it anew
    // Once set, header lines that arrive after the body (trailers) cannot call on_head a second
    // time.
    bool opened = false;
    long bad_status = 0;    // a final status that is not a success, seen before the body
    bool stopped = false;   // on_data asked to stop
    std::exception_ptr error;  // thrown by on_data
};

long status_of(CURL* c) {
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// curl passes a size of 1, so n is the byte count. Returning any other number than n makes curl
// stop with a write error.
size_t on_write(char* data, size_t, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    long code = status_of(t->curl);
    if (code < 200 || code > 299) {
        // Remembered because the abort makes curl report a write error, while the caller should
        // get the HTTP status.
        t->bad_status = code;
        return 0;
    }
    try {
        if (!(*t->on_data)(std::string_view(data, n))) {
            t->stopped = true;
            return 0;
        }
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return n;
}

// The value of a header line "Name: value" when its name is `name` (lower case).
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
    // The length test comes first so that the colon's index exists. For "etag" the colon must be
    // at index 4, so "ETag: x" matches and "ETagged: x" does not.
    if (line.size() <= name.size() || line[name.size()] != ':') return std::nullopt;
    for (size_t i = 0; i < name.size(); ++i)
        if (char c = line[i]; (c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c) != name[i]) return std::nullopt;
    line.remove_prefix(name.size() + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ')) line.remove_suffix(1);
    return std::string(line);
}

// At the blank line that ends a success answer's headers the response is open.
size_t on_header(char* data, size_t, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, n);
    // Redirects and interim answers come through here too; without the reset, a redirect's length
    // or etag would remain in the final Head.
    if (line.rfind("HTTP/", 0) == 0) t->head = Head{};
    if (auto v = header_value(line, "content-length")) {
        uint64_t len = 0;
        // The whole value must be a number that fits: "12abc" or an overflowing length leaves
        // head.length as it was.
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), len);
        if (ec == std::errc() && end == v->data() + v->size()) t->head.length = len;
    }
    if (auto v = header_value(line, "content-range")) t->head.range = *v;
    if (auto v = header_value(line, "etag")) t->head.etag = *v;
    if (auto v = header_value(line, "last-modified")) t->head.last_modified = *v;
    bool blank = (n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n');
    if (!blank || t->opened) return n;
    long code = status_of(t->curl);
    // The blank line after a redirect's headers also gets here; a 302 does not open the response.
    if (code < 200 || code > 299) return n;
    t->opened = true;
    t->head.status = int(code);
    try {
        // on_head may be empty, and calling an empty std::function would throw.
        if (*t->on_head) (*t->on_head)(t->head);
    } catch (...) {
        t->error = std::current_exception();
        return 0;
    }
    return n;
}

bool has_scheme(const std::string& url) {
    auto colon = url.find("://");
    if (colon == std::string::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        char c = url[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
        if (!ok) return false;
    }
    return true;
}

// curl's own texts are English: what the narrator can act on, in Russian.
std::string connection_reason(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "адрес сервера не найден: проверьте подключение к интернету";
        case CURLE_COULDNT_CONNECT: return "сервер не принимает подключение";
        case CURLE_OPERATION_TIMEDOUT: return "сервер слишком долго не отвечает";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM: return "не удалось установить защищённое соединение с сервером";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING: return "связь с сервером прервалась";
        case CURLE_TOO_MANY_REDIRECTS: return "сервер пересылает запрос по кругу";
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL: return "адрес сервера записан неверно";
        default: return "ошибка связи, код " + std::to_string(int(rc));
    }
}

}  // namespace

// The short form adds no headers and drops the Head, keeping just the moment of opening.
void get(const std::string& url, double timeout, const std::function<bool(std::string_view)>& on_data,
         const std::function<void()>& on_open) {
    get(url, timeout, {}, on_data, [&](const Head&) {
        if (on_open) on_open();
    });
}

// Returns normally both after a complete body and after on_data asked to stop, so the caller must
// remember which it was. Failures are thrown: FormatFailure, StatusFailure, TooSlow or
// ConnectionFailure, besides whatever the callbacks throw.
void get(const std::string& url, double timeout, const std::vector<std::string>& extra,
         const std::function<bool(std::string_view)>& on_data, const std::function<void(const Head&)>& on_head,
         long min_rate) {
    if (!has_scheme(url)) throw FormatFailure("адрес не похож на ссылку: " + url);
    global_init();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) throw ConnectionFailure("не удалось начать запрос");
    // A name with a colon and no value tells curl to leave out its default Accept header.
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Accept:"),
                                                                        curl_slist_free_all);
    for (const std::string& h : extra) {
        curl_slist* more = curl_slist_append(headers.get(), h.c_str());
        if (!more) throw ConnectionFailure("не удалось начать запрос");
        // On success more is the head of the same list, so ownership is released first; a plain
        // reset would free the list just extended. On failure headers still owns the old list.
        headers.release();
        headers.reset(more);
    }
    Transfer t;
    t.curl = c.get();
    t.on_data = &on_data;
    t.on_head = &on_head;
    // curl counts the slow period in whole seconds and 0 would switch the check off: 0.2 becomes
    // 1, 2.5 becomes 3.
    long secs = std::max(1L, long(std::ceil(timeout)));
    curl_easy_setopt(c.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.get(), CURLOPT_USERAGENT, USER_AGENT);
    curl_easy_setopt(c.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c.get(), CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef SLV_TEST_SEAMS
    // The file name as UTF-8 text: path::c_str() is wide on Windows.
    const std::string ca = os::u8text(ca_override());
    if (!ca.empty()) curl_easy_setopt(c.get(), CURLOPT_CAINFO, ca.c_str());
#endif
    // The timeout bounds connecting, and below it a stretch of slow transfer. There is no limit on
    // the total time, so a long download may go on while data keeps coming.
    curl_easy_setopt(c.get(), CURLOPT_CONNECTTIMEOUT_MS, long(timeout * 1000));
    // At least 1 byte per second, since a limit of 0 would disable stall detection.
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_LIMIT, std::max(1L, min_rate));
    curl_easy_setopt(c.get(), CURLOPT_LOW_SPEED_TIME, secs);
    // Keeps curl from using signals for timeouts, which would disturb a process with several
    // threads.
    curl_easy_setopt(c.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.get(), CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c.get(), CURLOPT_HEADERDATA, &t);
    CURLcode rc = curl_easy_perform(c.get());
    if (t.error) std::rethrow_exception(t.error);
    // A requested stop also ends in a write error, so it must be handled before rc is looked at.
    if (t.stopped) return;
    // An error answer without a body does not reach on_write; its status is read here instead, for
    // example a 404 of zero length. After a failed transfer without bad_status, 0 leads on to the
    // connection errors.
    long code = t.bad_status ? t.bad_status : (rc == CURLE_OK ? status_of(c.get()) : 0);
    if (code && (code < 200 || code > 299))
        throw StatusFailure(int(code), "HTTP Error " + std::to_string(code));
    if (rc != CURLE_OK) {
        // The answer had begun: the time ran out on the low-speed limit.
        if (rc == CURLE_OPERATION_TIMEDOUT && t.opened) throw TooSlow(connection_reason(rc));
        throw ConnectionFailure(connection_reason(rc));
    }
}

#ifdef SLV_TEST_SEAMS
void testing::set_ca_file(const std::filesystem::path& ca) { ca_override() = ca; }
#endif

}  // namespace slv::online::http
