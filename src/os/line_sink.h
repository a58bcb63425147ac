// Streamed output of a child, split into lines for a callback.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace slv::os {

// Without a callback the bytes are kept whole; with one, each line goes to
// it as it completes (its CR LF or LF taken off) and the rest waits.
struct LineSink {
    std::string* captured = nullptr;
    const std::function<void(std::string_view)>* cb = nullptr;
    std::string pending;
    void feed(std::string_view data) {
        if (!cb || !*cb) {
            captured->append(data);
            return;
        }
        pending.append(data);
        size_t start = 0, nl;
        while ((nl = pending.find('\n', start)) != std::string::npos) {
            size_t end = nl;
            if (end > start && pending[end - 1] == '\r') --end;
            (*cb)(std::string_view(pending).substr(start, end - start));
            start = nl + 1;
        }
        pending.erase(0, start);
    }
    void finish() {
        if (cb && *cb && !pending.empty()) (*cb)(pending);
        pending.clear();
    }
};

}  // namespace slv::os
