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
#include "base/json.h"
#include "recognition/gigaam.h"

namespace slv::clean {

namespace fs = std::filesystem;
using recognition::Word;

// One island and the words heard in it (recording times).
struct IslandRecord {
    double u = 0, v = 0;
    std::vector<Word> words;
    // The recogniser failed on it in this run: it is not cached and counts
    // as not heard, like an island too long to send.
    bool failed = false;
};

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

// The island cache: a list of {"u", "v", "words"} records. Nothing for any
// other value.
std::optional<std::vector<IslandRecord>> islands_from_json(const json::Value& v);
json::Value islands_to_json(const std::vector<IslandRecord>& got);

// W rebuilt island by island; the islands' words come from the cache file
// when it has them all, and are recognised (and the cache rewritten)
// otherwise.
Recovered recover(const audio::Audio& a, std::span<const Word> W, const fs::path& cache);

}  // namespace slv::clean
