/*
 * Writes interleaved float samples to disk through libsndfile and reads them back into the same
 * struct, so a test can compare both ends; an open that fails throws with the library's own text.
 */
#pragma once
// Small WAV files written and read back by the tests of the chapter files and
// the conversions.
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace slv::audio::testwav {

namespace fs = std::filesystem;

struct Wav {
    int sr = 0, ch = 0, format = 0;
    std::vector<float> samples;  // interleaved
    // Counts whole frames: 7 samples in 2 channels give 3, and 0 channels give 0 instead of a
    // division by zero.
    int64_t frames() const { return ch ? int64_t(samples.size()) / ch : 0; }
};

inline void write(const fs::path& p, const Wav& w) {
    SF_INFO info{};
    info.samplerate = w.sr;
    info.channels = w.ch;
    // Zero means 32-bit float WAV.
    info.format = w.format ? w.format : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(sf_strerror(nullptr));
    sf_writef_float(f, w.samples.data(), w.frames());
    sf_close(f);
}

inline Wav read(const fs::path& p) {
    SF_INFO info{};
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
    if (!f) throw std::runtime_error(sf_strerror(nullptr));
    Wav w{info.samplerate, info.channels, info.format, std::vector<float>(size_t(info.frames * info.channels))};
    sf_readf_float(f, w.samples.data(), info.frames);
    sf_close(f);
    return w;
}

}  // namespace slv::audio::testwav
