#pragma once
// Sound files for tests, written and read back with libsndfile.

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/sndfile.h"
#include "base/settings.h"
#include "os/os.h"
#include "support/support.h"

namespace slv::audio::testing {

namespace fs = std::filesystem;

// Interleaved frames into a file of the given libsndfile format.
inline void write_sound(const fs::path& p, int sr, int ch, int format, const std::vector<float>& frames) {
    SF_INFO in{};
    in.samplerate = sr;
    in.channels = ch;
    in.format = format;
    SNDFILE* f = detail::open_path(p, SFM_WRITE, in);
    if (!f) throw std::runtime_error("test sound " + os::u8text(p) + ": " + sf_strerror(nullptr));
    const sf_count_t n = sf_count_t(frames.size()) / ch;
    const sf_count_t put = sf_writef_float(f, frames.data(), n);
    sf_close(f);
    if (put != n) throw std::runtime_error("test sound " + os::u8text(p) + " cut short");
}

struct Read {
    std::vector<float> frames;
    SF_INFO info{};
};

inline Read read_sound(const fs::path& p) {
    Read r;
    SNDFILE* f = detail::open_path(p, SFM_READ, r.info);
    if (!f) throw std::runtime_error("test sound " + os::u8text(p) + ": " + sf_strerror(nullptr));
    r.frames.resize(size_t(r.info.frames) * size_t(r.info.channels));
    sf_readf_float(f, r.frames.data(), r.info.frames);
    sf_close(f);
    return r;
}

// Uniform noise of the given peak, the same for the same seed.
inline std::vector<float> noise(int64_t n, float amp, unsigned seed = 1) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-amp, amp);
    std::vector<float> x(static_cast<size_t>(n));
    for (float& v : x) v = d(g);
    return x;
}

// The folder of the ffmpeg the tests run where Wine has none: the stand-in
// built for them (audio/fakes/ffmpeg.cpp), which converts through libsndfile.
inline fs::path fake_ffmpeg_dir() { return test::binary_dir() / "fakes"; }

inline std::string ffmpeg() { return os::WIN ? os::u8text(fake_ffmpeg_dir() / "ffmpeg.exe") : "ffmpeg"; }

// Encodes a sound file with ffmpeg; extra arguments go before the output.
inline void encode(const fs::path& in, const fs::path& out, std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {ffmpeg(), "-loglevel", "error", "-y", "-i", in.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(out.string());
    const os::RunResult r = os::run(argv);
    if (r.status != 0) throw std::runtime_error("ffmpeg could not make " + out.string() + ": " + r.err);
}

// Levels and a fade as a processing run reads them.
inline Settings settings(double fade = 0.005) {
    return Settings::parse("[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n[cuts]\nfade = " +
                           std::to_string(fade) + "\n");
}

}  // namespace slv::audio::testing
