#pragma once
// Loud islands: maximal stretches of the envelope above ISLAND_DB, quiet gaps
// shorter than ISLAND_GAP bridged.
#include <vector>

namespace slv::audio {

class Audio;

inline constexpr double ISLAND_DB = -50;    // dB; a frame at exactly this level is quiet
inline constexpr double ISLAND_GAP = 0.15;  // seconds; shorter quiet gaps are bridged

struct Island {
    double start = 0, end = 0;  // seconds, frame index × 0.01, end exclusive
    bool operator==(const Island&) const = default;
};

// In time order; reads only a.db.
std::vector<Island> islands(const Audio& a);

}  // namespace slv::audio
