/*
 * Loads a whole sound file into memory as interleaved floats and converts mono samples between
 * rates with soxr. decode checks the header, then read_rest drains the handle, so the length comes
 * from the frames read.
 */
#include "audio/sound.h"

#include <soxr.h>

#include <cmath>

#include "audio/sndfile.h"
#include "base/errors.h"

namespace slv::audio {

std::vector<float> detail::read_rest(SndFile& f, int channels) {
    constexpr sf_count_t BLOCK = 1 << 16;
    std::vector<float> s;
    for (;;) {
        const size_t have = s.size();
        s.resize(have + size_t(BLOCK) * size_t(channels));
        const sf_count_t got = sf_readf_float(f.get(), s.data() + have, BLOCK);
        // Keeps only what arrived; a negative count is taken as zero.
        s.resize(have + size_t(std::max<sf_count_t>(got, 0)) * size_t(channels));
        // A short block ends the file, so exactly 65536 frames take a second read that gets 0.
        if (got < BLOCK) return s;
    }
}

Decoded decode(const fs::path& path) {
    SF_INFO in{};
    detail::SndFile f(path, SFM_READ, in);
    if (in.channels < 1 || in.samplerate < 1 || in.frames < 0)
        throw Error("Звуковой файл «" + path.string() + "» повреждён.");
    Decoded d;
    d.sr = in.samplerate;
    d.ch = in.channels;
    d.samples = detail::read_rest(f, in.channels);
    return d;
}

std::vector<float> resample(const std::vector<float>& mono, double from_rate, double to_rate) {
    if (from_rate == to_rate || mono.empty()) return mono;
    size_t olen = static_cast<size_t>(std::llround(double(mono.size()) * to_rate / from_rate));
    std::vector<float> out(olen + 16);
    size_t done = 0;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err = soxr_oneshot(from_rate, to_rate, 1, mono.data(), mono.size(), nullptr, out.data(), out.size(),
                                    &done, &io, &q, nullptr);
    if (err) throw Error(std::string("Не удалось пересчитать частоту звука: ") + err + ".");
    // The buffer has 16 samples to spare, so anything beyond the rounded length is cut; a shorter
    // result stays short.
    out.resize(std::min(done, olen));
    return out;
}

}  // namespace slv::audio
