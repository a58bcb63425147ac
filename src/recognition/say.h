#pragma once
// One loud island of a recording recognised on its own.
#include <filesystem>
#include <vector>

#include "audio/audio.h"
#include "recognition/asr.h"

namespace slv::recognition {

namespace fs = std::filesystem;

// The model's words for the channel mix of a from u − 0.05 s to v + 0.05 s
// (clamped to the recording), times from the snippet's first sample. A model
// that hears files only gets the snippet as td/"o.wav". A failing
// transcription gives no words; a failure to write the snippet is the
// caller's.
std::vector<Word> _say(AsrModel& m, const audio::Audio& a, double u, double v, const fs::path& td);
// The samples _say hears: the channel mix from u − 0.05 s to v + 0.05 s.
std::vector<float> _snippet(const audio::Audio& a, double u, double v);

}  // namespace slv::recognition
