#pragma once
// One record of the cut plan: the source stretch [start, end) is removed and
// `keep` seconds of room tone stand in its place.
#include <string>
#include <vector>

namespace slv::audio {

struct Cut {
    double start = 0, end = 0;  // seconds of the source recording
    double keep = 0;            // seconds of pause left in place of the cut
    std::string note;           // explanation for the report (UTF-8)
    std::string kind;           // "дубль", "звук", "пауза" or "хвост"
    bool operator==(const Cut&) const = default;
};

using Ops = std::vector<Cut>;

}  // namespace slv::audio
