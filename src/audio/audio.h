#pragma once
// The recording opened for analysis: its samples, their mono mix and the level
// envelope in 10 ms frames, with the searches that walk the envelope.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "audio/cut.h"
#include "audio/islands.h"
#include "audio/quiet.h"
#include "audio/render.h"
#include "audio/sound.h"
#include "audio/track.h"
#include "base/settings.h"

namespace slv::audio {

// The four values of the settings' `levels` section.
struct Levels {
    double voice = 0;       // dB: level of voice
    double drop = 0;        // dB: under it the voice has ended
    double silence = 0;     // dB: level of silence
    double breath_max = 0;  // seconds: longest breath before an onset
    // cfg["levels"]["voice"], ["drop"], ["silence"], ["breath_max"], in that order.
    static Levels from(const Settings& cfg);
};

// Mean square per hop of h sample frames over a window of 2h centred on the
// hop's first frame (samples outside count as zero): ceil(N / h) values. One
// pass over x in blocks of about `block` frames.
std::vector<float> energy(const Source& x, int64_t h, int64_t block = 4194304);

class Audio {
public:
    // Opens the recording and measures its envelope. WAV-family files and any
    // lossless file libsndfile can seek in stay on disk; lossy ones (MP3,
    // Ogg) are decoded once into a scratch file in the temporary folder,
    // read from there and removed with the last copy of this object; files
    // that cannot seek at all are decoded whole into memory.
    // Unreadable files, a rate below 100 Hz and a file without a sample frame
    // are refused; a missing `levels` setting fails the lookup.
    Audio(const fs::path& path, const Settings& cfg);

    // For tests that need only the envelope: no samples (`full` and `data`
    // are empty), `dur` = len(db) × 0.01 unless given.
    static Audio from_db(std::vector<float> db, const Levels& levels, int sr = 44100,
                         std::optional<double> dur = std::nullopt);

    int sr = 0;
    Source full, data;
    double dur = 0;
    std::vector<float> db;
    double VOICE = 0, DROP = 0, SIL = 0, BR = 0;
    // Set by the processing run after construction; the renderer then keeps
    // the recording's own sample format.
    std::optional<fs::path> path;

    // Frame of time t: t / 0.01 truncated, clamped into the envelope.
    int64_t fr(double t) const;

    double voice_end(double t, std::optional<double> limit = std::nullopt) const;
    double voice_start(double t) const;
    double after_end_v2(double t) const;
    double before_start_v2(double t) const;
    // t itself when it is quiet, the nearest quiet frame's time within reach,
    // or nothing.
    std::optional<double> snap(double t, bool back = true, double reach = 0.4) const;
    double breath_start(double on) const;

private:
    Audio() = default;
    // Every existing frame of a .. b (inclusive) is below level.
    bool below(int64_t a, int64_t b, double level) const;
};

}  // namespace slv::audio
