#pragma once
// The clean copy: kept pieces of the recording with fades, room tone in place
// of every cut, and the time map from source to clean-copy times.
#include <filesystem>
#include <optional>
#include <vector>

#include "audio/cut.h"
#include "base/settings.h"

namespace slv::audio {

namespace fs = std::filesystem;

class Audio;

// One kept piece: source times [u, v] begin at clean-copy time s.
struct MapEntry {
    double u = 0, v = 0, s = 0;
    bool operator==(const MapEntry&) const = default;
};
using TimeMap = std::vector<MapEntry>;

struct Rendered {
    double duration = 0;  // seconds of the clean copy
    TimeMap tmap;
};

// Writes the clean copy to `path` (WAV, RF64 when it may pass 3.9e9 bytes)
// through a temporary name beside it, renamed when complete, or, without a
// path, only counts: the same duration and map, no file.
// Reads cfg["cuts"]["fade"].
Rendered render(const Audio& a, const Ops& ops, const Settings& cfg, const std::optional<fs::path>& path);

// Whether a clean copy of this many seconds must be RF64: more than 3.9e9
// bytes at four bytes a sample, whatever the sample format.
bool needs_rf64(double seconds, int sr, int ch);

// Clean-copy time of source time t, or nothing when t was cut.
std::optional<double> to_clean(const TimeMap& tmap, double t);

}  // namespace slv::audio
