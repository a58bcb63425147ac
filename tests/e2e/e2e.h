#pragma once
// Running the built program as the control panel runs it.
#include <string>
#include <vector>

#include "os/os.h"
#include "support/support.h"

namespace slv::e2e {

inline os::RunResult selvarin(const std::vector<std::string>& args, decltype(os::RunOptions::env) env = {}) {
    std::vector<std::string> argv = {(test::binary_dir() / "selvarin").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    os::RunOptions opt;
    opt.timeout = 120;
    opt.env = std::move(env);
    return os::run(argv, opt);
}

inline std::string shown(const os::RunResult& r) {
    return "status " + std::to_string(r.status) + "\n" + r.out + r.err;
}

}  // namespace slv::e2e
