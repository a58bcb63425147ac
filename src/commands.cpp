// The real command table: each side command's entry in its own subsystem.
#include "commands.h"

#include "base/errors.h"
#include "diagnostics/selfcheck.h"
#include "diagnostics/sysinfo.h"
#include "host/desktop.h"
#include "host/out.h"
#include "host/reaperini.h"
#include "online/http.h"
#include "online/stats.h"
#include "online/update.h"
#include "pdf/tools.h"
#include "pipeline/main.h"
#include "recognition/fetch.h"
#include "recognition/gigaam.h"

namespace slv {

namespace {

// The recogniser's model files come over the online side's HTTP client.
void model_get(const std::string& url, std::uint64_t from, const std::string& if_range,
               const std::function<void(const recognition::fetch::Head&)>& on_head,
               const std::function<void(std::string_view)>& on_data) {
    std::vector<std::string> headers;
    if (from) headers.push_back("Range: bytes=" + std::to_string(from) + "-");
    if (from && !if_range.empty()) headers.push_back("If-Range: " + if_range);
    try {
        online::http::get(
            url, 60, headers,
            [&](std::string_view piece) {
                on_data(piece);
                return true;
            },
            [&](const online::http::Head& h) { on_head({h.status, h.length, h.range, h.etag, h.last_modified}); },
            recognition::fetch::MIN_RATE);
    } catch (const online::http::StatusFailure& e) {
        throw recognition::fetch::StatusError(e.code);
    } catch (const online::http::TooSlow& e) {
        throw recognition::fetch::TooSlow(e.what());
    }
}

}  // namespace

host::cli::Commands commands() {
    using host::cli::not_built;
    recognition::fetch::transport() = model_get;
    host::cli::Commands c;
    c.stats = [](const std::vector<std::string>& a) -> std::optional<int> { return online::stats::cli(a); };
    c.update = [](const std::vector<std::string>& a) -> std::optional<int> { return online::update::cli(a); };
    c.pdf = [](const std::vector<std::string>& a) -> std::optional<int> { return pdf::cli(a); };
    c.fix_reaper_ini = [](const std::vector<std::string>& a) -> std::optional<int> {
        return host::reaperini::cli(a);
    };
    c.selfcheck = [](const std::vector<std::string>& a) -> std::optional<int> {
        return diagnostics::selfcheck::cli(a);
    };
    c.sysinfo = [](const std::vector<std::string>& a) -> std::optional<int> { return diagnostics::sysinfo::cli(a); };
    c.main_main = pipeline::main_main;
    // The desktop module run as a program of its own: writes the chosen folder to OUT.
    c.hidden["--desktop-folder"] = [](const std::vector<std::string>& a) -> std::optional<int> {
        return host::desktop::main(a);
    };
    // The main recogniser on one file: its words as JSON.
    c.hidden["--asr-transcribe"] = [](const std::vector<std::string>& a) -> std::optional<int> {
        return recognition::transcribe_cli(a);
    };
    return c;
}

}  // namespace slv
