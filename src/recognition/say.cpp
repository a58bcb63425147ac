/*
 * Cuts the samples around one loud island and asks the model for its words, first straight from
 * memory and, if the model returns no value, through a WAV file in td.
 */
#include "recognition/say.h"

#include <algorithm>

#include "recognition/wavfile.h"

namespace slv::recognition {

namespace {
constexpr double MARGIN = 0.05;  // seconds around the island
}

std::vector<float> _snippet(const audio::Audio& a, double u, double v) {
    const int64_t n = a.data.size();
    const int64_t end = std::min(static_cast<int64_t>((v + MARGIN) * a.sr), n);
    // Capped at end, so an island starting past the recording gives an empty range; u = 0.02
    // clamps to sample 0.
    const int64_t first = std::min(static_cast<int64_t>(std::max(u - MARGIN, 0.0) * a.sr), end);
    std::vector<float> x;
    a.data.read(first, end, x);
    return x;
}

std::vector<Word> _say(AsrModel& m, const audio::Audio& a, double u, double v, const fs::path& td) {
    const fs::path out = td / "o.wav";
    const std::vector<float> x = _snippet(a, u, v);
    try {
        if (std::optional<std::vector<Word>> w = m.transcribe_mono(x, a.sr, true)) return std::move(*w);
    } catch (const std::exception&) {
        return {};
    }
    write_pcm16(out, x, 1, a.sr);
    try {
        return m.transcribe(out, true);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace slv::recognition
