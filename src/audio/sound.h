#pragma once
// Whole-file decoding and resampling, for short files (the recogniser's input)
// and for formats that cannot be read by ranges.
#include <filesystem>
#include <vector>

namespace slv::audio {

namespace fs = std::filesystem;

struct Decoded {
    std::vector<float> samples;  // interleaved frames
    int sr = 0;
    int ch = 0;
};

// Every sample frame of the file as 32-bit floats.
Decoded decode(const fs::path& path);

// Mono samples from one rate to another (soxr, high quality); unchanged when
// the rates are equal.
std::vector<float> resample(const std::vector<float>& mono, double from_rate, double to_rate);

}  // namespace slv::audio
