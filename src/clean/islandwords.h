#pragma once
// The main check's word list rebuilt island by island: every loud island is
// heard on its own (kept in a per-recording cache), pieces of words split
// across islands are joined back against the main check, and islands that
// end up without words are sounds.
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "audio/audio.h"
#include "recognition/gigaam.h"
#include "recognition/islandcache.h"

namespace slv::clean {

namespace fs = std::filesystem;
using recognition::Word;

using recognition::IslandRecord;
using recognition::islands_from_json;
using recognition::islands_to_json;

// Folds short islands that are only the tail of the previous island's last
// word into that island; returns copies, got is left as it is.
std::vector<IslandRecord> glue(const std::vector<IslandRecord>& got, std::span<const Word> W);
// Gives g's cut-off last word the main check's whole word, when there is one.
void _whole_last(IslandRecord& g, std::span<const Word> W);

struct Recovered {
    std::vector<Word> words;           // sorted by start
    std::vector<audio::Island> sounds;  // islands without words, in island order
};

// The rebuilding from the islands' own words (the second half of recover).
Recovered rebuild(const std::vector<IslandRecord>& got, std::span<const Word> W);

// W rebuilt island by island; the islands' words come from the cache file
// when it has them all, and are recognised (and the cache rewritten)
// otherwise.
Recovered recover(const audio::Audio& a, std::span<const Word> W, const fs::path& cache);

}  // namespace slv::clean
