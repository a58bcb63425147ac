/*
 * Both out() overloads and progress() end in the string_view overload, which hands the line,
 * without a line end, to a captured sink if one is set and otherwise writes it to standard output;
 * err() bypasses the sink.
 */
#include "host/out.h"

#include <cmath>
#include <cstdio>

#include "base/utf.h"

namespace slv::host {

namespace {
std::function<void(std::string_view)>& sink() {
    // Built on first use, so it is ready even for calls during static initialisation.
    static std::function<void(std::string_view)> s;
    return s;
}
}  // namespace

void capture_out(std::function<void(std::string_view)> s) { sink() = std::move(s); }

void out(std::string_view line, bool) {
    if (sink()) {
        sink()(line);
        return;
    }
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void out(std::u32string_view line, bool flush) { out(to_utf8(line), flush); }

void progress(double fraction) {
    // Two decimals, half to even on the binary value as "%.2f" does.
    char buf[64];
    std::snprintf(buf, sizeof buf, "@%.2f", fraction);
    out(buf, true);
}

void err(std::string_view line) {
    std::string whole(line);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stderr);
    std::fflush(stderr);
}

}  // namespace slv::host
