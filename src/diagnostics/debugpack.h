#pragma once
// The debug pack: the text files of one check run and one save run, with
// the caches of their recordings, the settings and the panel's error file,
// in one ZIP archive without sound; the home folder is masked.
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/bugpack.h"

namespace slv::diagnostics::debugpack {

namespace fs = std::filesystem;
using bugpack::Context;

inline constexpr std::uint64_t LIMIT = 41943040;
inline const std::vector<std::string> TEXT = {".tsv", ".txt", ".json", ".lua", ".toml", ".log"};

// An existing regular file with a text extension (any letter case) of at
// most LIMIT bytes.
bool _text(const fs::path& p);

class DebugPack {
public:
    explicit DebugPack(Context c = bugpack::real_context(), bool win = os::WIN);
    // (name in the archive, source file), in archive order; no two names alike.
    std::vector<std::pair<std::string, fs::path>> files(const std::string& base, const std::string& run) const;
    // Writes the archive, prints and returns its path.
    std::string pack(const std::string& base, const std::string& run, const std::string& z,
                     const std::string& version = "?") const;

private:
    Context c_;
    bool win_;
};

std::string pack(const std::string& base, const std::string& run, const std::string& z,
                 const std::string& version = "?");

}  // namespace slv::diagnostics::debugpack
