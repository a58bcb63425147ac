#pragma once
// The cut planners of the modes other than the default one: the simple
// planner of mode "v2" and the planner that also brings pauses within their
// limits.
#include <string>
#include <vector>

#include "align/types.h"
#include "audio/audio.h"
#include "audio/cut.h"
#include "base/settings.h"

namespace slv::audio {

// A place left in the recording for listening.
struct Held {
    double time = 0;
    std::string book;   // missing book words as shown text, or why it was not cut
    std::string heard;  // the extra heard tokens, space-separated
    bool operator==(const Held&) const = default;
};

struct Plan {
    Ops ops;
    std::vector<Held> held;
};

// Retakes and sounds between matched words, and the tail; pauses are left as
// they are. Reads pauses.sentence_min, pauses.paragraph_min and
// cuts.sound_min. `cover` is not used.
Plan plan_v2(const Audio& a, const align::Tokens& R, const std::vector<int>& E, const align::Tokens& H,
             const align::Times& T, const align::Matches& M, const Settings& cfg, const align::Cover& cover);

// Mode "v2" (or no mode): plan_v2. Any other mode: cuts snapped to quiet
// points, pauses shortened or lengthened to the limits of their boundary,
// the cuts sorted and close ones joined.
Plan plan(const Audio& a, const align::Tokens& R, const std::vector<int>& E, const align::Tokens& H,
          const align::Times& T, const align::Matches& M, const Settings& cfg, const align::Cover& cover);

}  // namespace slv::audio
