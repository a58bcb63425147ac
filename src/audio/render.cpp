#include "audio/render.h"

#include "audio/audio.h"

namespace slv::audio {

std::optional<double> to_clean(const TimeMap& tmap, double t) {
    for (const MapEntry& e : tmap)
        if (e.u <= t && t <= e.v) return e.s + t - e.u;
    return std::nullopt;
}

}  // namespace slv::audio
