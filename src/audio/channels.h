#pragma once
// The finished files in the layout and format the narrator chose: mono or
// stereo in place, then MP3 or FLAC through ffmpeg.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/errors.h"

namespace slv::audio {

namespace fs = std::filesystem;

namespace channels {

// Frames read at a time.
inline constexpr int64_t BLOCK = 1048576;

// The file's only live channel: the one whose energy is not below a
// hundredth of the loudest while every other one is. None for fewer than two
// channels, no frames, or more than one live channel.
std::optional<int> _pick(const fs::path& path);

// Rewrites the WAV file at path as "mono" or "stereo"; false, nothing
// written, for any other want or a file already so. Mono takes the only live
// channel alone, else the mean of the live channels; stereo doubles a single
// channel or keeps the first two.
bool convert(const fs::path& path, std::string_view want);

}  // namespace channels

// ffmpeg ended with a status other than 0.
class ConvertFailed : public Error {
public:
    ConvertFailed(const std::string& what, int status) : Error(what), status(status) {}
    int status;
};

// The WAV file at path as "mp3" (320 kbit/s) or "flac" beside it; the WAV is
// deleted once ffmpeg has succeeded. "wav" is refused. `named`, when given,
// is the WAV name the file at path stands for (a working file under a
// temporary name): the target and the messages are named from it.
fs::path convert(const fs::path& path, std::string_view fmt, const fs::path& named = {});

}  // namespace slv::audio
