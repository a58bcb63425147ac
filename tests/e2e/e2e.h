#pragma once
// Running the built program as the control panel runs it.
#include <filesystem>
#include <string>
#include <vector>

#include "base/zip.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::e2e {

// The program writes its text files and its standard streams in text mode:
// on Windows each line end is CR LF, here taken back to LF so that a test
// checks the same lines on both systems.
inline std::string lf(std::string s) {
#ifdef _WIN32
    for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
#endif
    return s;
}

// A text file the program wrote, its lines ended by LF.
inline std::string text_file(const std::filesystem::path& p) { return lf(test::read_text(p)); }

inline os::RunResult selvarin(const std::vector<std::string>& args, decltype(os::RunOptions::env) env = {}) {
    std::vector<std::string> argv = {(test::binary_dir() / "selvarin").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    os::RunOptions opt;
    opt.timeout = 120;
    opt.env = std::move(env);
    os::RunResult r = os::run(argv, opt);
    r.out = lf(std::move(r.out));
    r.err = lf(std::move(r.err));
    return r;
}

// The small reference checkpoint padded past the size a real one has, so
// that the self-check's size check passes.
inline void padded_checkpoint(const std::filesystem::path& to) {
    auto in = zip::Archive::open(test::gigaam_ref_dir() / "cfg1" / "v3_e2e_rnnt.ckpt");
    zip::Writer out(to);
    for (const auto& name : in.names()) out.add(name, in.read(name), zip::Method::store);
    out.add("v3_e2e_rnnt/padding", std::string(104857600, '\0'), zip::Method::store);
    out.close();
}

inline std::string shown(const os::RunResult& r) {
    return "status " + std::to_string(r.status) + "\n" + r.out + r.err;
}

}  // namespace slv::e2e
