#pragma once
// The island cache: per loud island of a recording, its bounds and the words
// heard in it on its own, as the island re-recognition and the reuse of a
// check run write it.
#include <optional>
#include <vector>

#include "base/json.h"
#include "recognition/gigaam.h"

namespace slv::recognition {

struct IslandRecord {
    double u = 0, v = 0;     // seconds, as the island search gives them
    std::vector<Word> words;  // recording times
    // The recogniser failed on it in this run: it is not cached and counts
    // as not heard, like an island too long to send.
    bool failed = false;
};

// A list of {"u", "v", "words"} records; nothing for any other value.
std::optional<std::vector<IslandRecord>> islands_from_json(const json::Value& v);
// The records that did not fail, keys in the order "u", "v", "words".
json::Value islands_to_json(const std::vector<IslandRecord>& got);

}  // namespace slv::recognition
