/*
 * Walks the envelope once as alternating loud and quiet runs, and extends the last stored run when
 * the quiet before a new loud one is short. Frame bounds turn into seconds only at the end.
 */
#include "audio/islands.h"

#include <cstdint>

#include "audio/audio.h"

namespace slv::audio {

std::vector<Island> islands(const Audio& a) {
    const std::vector<float>& db = a.db;
    const int64_t n = int64_t(db.size());
    // Frame bounds of the islands; only the loud runs are walked.
    std::vector<std::pair<int64_t, int64_t>> runs;
    for (int64_t p = 0; p < n;) {
        const bool loud = double(db[p]) > ISLAND_DB;
        int64_t q = p + 1;
        while (q < n && (double(db[q]) > ISLAND_DB) == loud) ++q;
        if (loud) {
            // The comparison is strict: 14 quiet frames, 0.14 s, are bridged, while 15 are not.
            if (!runs.empty() && double(p - runs.back().second) * 0.01 < ISLAND_GAP)
                runs.back().second = q;
            else
                runs.push_back({p, q});
        }
        p = q;
    }
    std::vector<Island> out;
    out.reserve(runs.size());
    for (auto [p, q] : runs) out.push_back({double(p) * 0.01, double(q) * 0.01});
    return out;
}

}  // namespace slv::audio
