#pragma once
// The quietest point between two times, and folding overlapping cuts.
#include "audio/cut.h"

namespace slv::audio {

class Audio;

// Middle of the longest run of frames within 6 dB of the lowest level of
// fr(u) .. fr(v) − 1; the midpoint of u and v when fewer than three frames.
double quiet_point(const Audio& a, double u, double v);

// Sorted by (start, end), overlapping cuts folded into one; cuts that only
// touch stay apart.
Ops merge(const Ops& ops);

}  // namespace slv::audio
