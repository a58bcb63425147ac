#pragma once
// Helpers of the text model's tests: token lists shown as UTF-8.
#include <string>
#include <vector>

#include "base/py.h"
#include "base/utf.h"

namespace slv::text::test_util {

// The strings as UTF-8, for readable failure messages.
inline std::vector<std::string> utf8(const std::vector<ustr>& v) {
    std::vector<std::string> out;
    for (const ustr& s : v) out.push_back(to_utf8(s));
    return out;
}

// Tokens as one line, separated by single spaces.
inline std::string line(const std::vector<ustr>& t) { return to_utf8(py::join(U" ", t)); }

}  // namespace slv::text::test_util
