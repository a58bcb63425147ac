#pragma once
// Runs a reference script under CPython for the differential tests.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "os/os.h"

namespace slv::test {

// The output lines of `python3 -c script` fed with input; nothing when
// python3 is not installed. A failing script fails the calling test.
inline std::optional<std::vector<std::string>> run_python(const char* script, const std::string& input) {
    os::RunResult r;
    try {
        os::RunOptions opt;
        opt.input = input;
        r = os::run({"python3", "-c", script}, opt);
    } catch (const os::ProgramNotFound&) {
        return std::nullopt;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream out(r.out);
    for (std::string line; std::getline(out, line);) lines.push_back(line);
    return lines;
}

}  // namespace slv::test
