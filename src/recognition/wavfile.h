#pragma once
// The recogniser's working files: WAV, 16-bit PCM.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace slv::recognition {

namespace fs = std::filesystem;

// Writes interleaved float frames (full scale ±1) to path, replacing any
// earlier file. Values beyond full scale are clipped, never wrapped.
void write_pcm16(const fs::path& path, const std::vector<float>& interleaved, int channels, int sr);
// Mono samples as the file write_pcm16 makes of them reads back: the same
// conversion by the same library, in memory.
std::vector<float> pcm16_round_trip(const std::vector<float>& mono, int sr);

}  // namespace slv::recognition
