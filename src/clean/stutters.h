#pragma once
// Stutters inside words: a matched heard word of six or more letters whose
// time holds several loud islands, the last of which, heard on its own, is
// the whole word. The stretch from its first island to its last is cut.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "align/types.h"
#include "audio/audio.h"

namespace slv::clean {

namespace fs = std::filesystem;

struct Stutter {
    size_t j = 0;      // heard token
    double u = 0, v = 0;  // start of its first island, start of its last island
    bool operator==(const Stutter&) const = default;
};

// In increasing j. The cache file keeps, per heard-token index, the token it
// was heard for and the confirmed time (or null), so a token is heard once;
// an entry whose token or time no longer fits is heard again.
std::vector<Stutter> stutters(const audio::Audio& a, const align::Tokens& H, const align::Times& T,
                              const align::Matches& M, const fs::path& cache);

}  // namespace slv::clean
