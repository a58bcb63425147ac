#include "audio/render.h"

#include <algorithm>

#include "audio/audio.h"
#include "audio/sndfile.h"
#include "base/errors.h"

namespace slv::audio {

namespace {

// Frames read and written at a time: a kept piece can run for an hour.
constexpr int64_t BLOCK = 1 << 18;

const char* const WHAT = "чистовую копию";

// Interleaved frames of the first second whose level frames (and the half
// second on either side) are all below −85 dB; empty when there is none.
std::vector<float> room_tone(const Audio& a, int64_t h) {
    const std::vector<float>& db = a.db;
    const int64_t n = int64_t(db.size());
    auto quiet = [&](int64_t i) { return i >= 0 && i < n && db[i] < -85.0f; };
    // Marks of frames i − 50 .. i + 49, slid along.
    int64_t count = 0;
    for (int64_t j = -50; j <= 49; ++j) count += quiet(j);
    for (int64_t f = 0; f < n; ++f) {
        if (double(count) / 100.0 > 0.99) {
            std::vector<float> out = a.full[{std::max<int64_t>(0, f * h - 50 * h), f * h + 50 * h, std::nullopt}];
            return out;
        }
        count += quiet(f + 50) - quiet(f - 50);
    }
    return {};
}

// libsndfile subtype of the recording, when it has a path.
int own_subtype(const Audio& a) { return a.path ? info(*a.path).format & SF_FORMAT_SUBMASK : SF_FORMAT_PCM_24; }

// Opens the clean copy in the recording's own sample format, or in 24-bit PCM
// when the container cannot carry that format (MP3, Vorbis, Opus and ALAC
// have no WAV form; libsndfile's format check does not catch every case, so
// the open itself decides).
void open_copy(std::optional<detail::Output>& file, const fs::path& path, int sr, int ch, int container, int sub) {
    SF_INFO out{};
    out.samplerate = sr;
    out.channels = ch;
    out.format = container | sub;
    if (sub != SF_FORMAT_PCM_24) {
        if (sf_format_check(&out)) {
            try {
                file.emplace(path, out, WHAT);
                return;
            } catch (const Error&) {
            }
        }
        out.format = container | SF_FORMAT_PCM_24;
    }
    file.emplace(path, out, WHAT);
}

class Writer {
public:
    Writer(const Audio& a, const Ops& ops, const Settings& cfg, const std::optional<fs::path>& path)
        : a_(a), sr_(a.sr), ch_(a.full.width()) {
        const int64_t F = static_cast<int64_t>(cfg.number("cuts", "fade") * sr_);
        for (int64_t k = 0; k < F; ++k) ramp_.push_back(F == 1 ? 0.0f : float(k) / float(F - 1));
        const int64_t h = static_cast<int64_t>(0.01 * sr_);
        room_ = room_tone(a, h);
        if (room_.empty()) room_.assign(size_t(sr_) * size_t(ch_), 0.0f);
        if (path) {
            double keeps = 0;
            for (const Cut& c : ops) keeps += c.keep;
            const int container = needs_rf64(a.dur + keeps, sr_, ch_) ? SF_FORMAT_RF64 : SF_FORMAT_WAV;
            open_copy(file_, *path, sr_, ch_, container, own_subtype(a));
        }
    }

    // Source time [u, v) as kept; returns its sample frames.
    int64_t piece(double u, double v) {
        const int64_t n = a_.full.size();
        const int64_t i = std::min(static_cast<int64_t>(u * sr_), n);
        const int64_t j = std::max(i, std::min(static_cast<int64_t>(v * sr_), n));
        const int64_t len = j - i, F = int64_t(ramp_.size());
        const bool fade = len > 2 * F && F > 0;
        if (file_) {
            int64_t b = i;  // source frame of the chunk's start
            a_.full.stream(i, j, BLOCK, [&](const float* x, int64_t n) {
                buf_.assign(x, x + n * ch_);
                const int64_t e = b + n;
                if (fade) {
                    for (int64_t k = b - i; k < std::min(F, e - i); ++k) scale(k - (b - i), ramp_[k]);
                    for (int64_t k = std::max(b, j - F); k < e; ++k) scale(k - b, ramp_[j - 1 - k]);
                }
                write(buf_.data(), n);
                b = e;
            });
        }
        total_ += len;
        return len;
    }

    // n frames of room tone, the excerpt repeated from its start.
    void pause(int64_t n) {
        if (file_) {
            const int64_t r = int64_t(room_.size()) / ch_;
            for (int64_t done = 0; done < n;) {
                const int64_t m = std::min(r, n - done);
                write(room_.data(), m);
                done += m;
            }
        }
        total_ += n;
    }

    int64_t total() const { return total_; }
    // The copy takes its name only now, complete.
    void close() {
        if (file_) file_->commit();
    }

private:
    void scale(int64_t frame, float g) {
        for (int c = 0; c < ch_; ++c) buf_[size_t(frame) * ch_ + c] *= g;
    }
    void write(const float* x, int64_t frames) { file_->write(x, frames); }

    const Audio& a_;
    const int sr_, ch_;
    std::vector<float> ramp_, room_, buf_;
    std::optional<detail::Output> file_;
    int64_t total_ = 0;
};

}  // namespace

bool needs_rf64(double seconds, int sr, int ch) { return seconds * sr * ch * 4 > 3.9e9; }

Rendered render(const Audio& a, const Ops& ops, const Settings& cfg, const std::optional<fs::path>& path) {
    Writer w(a, ops, cfg, path);
    Rendered r;
    const double sr = a.sr;
    double pos = 0, out = 0;
    for (const Cut& c : ops) {
        if (c.start > pos) {
            r.tmap.push_back({pos, c.start, out});
            out += double(w.piece(pos, c.start)) / sr;
        }
        if (c.keep != 0) {
            const int64_t n = static_cast<int64_t>(c.keep * sr);
            w.pause(n);
            out += double(n) / sr;
        }
        pos = std::max(pos, c.end);
    }
    if (pos < a.dur) {
        r.tmap.push_back({pos, a.dur, out});
        out += double(w.piece(pos, a.dur)) / sr;
    }
    w.close();
    r.duration = double(w.total()) / sr;
    return r;
}

std::optional<double> to_clean(const TimeMap& tmap, double t) {
    for (const MapEntry& e : tmap)
        if (e.u <= t && t <= e.v) return e.s + t - e.u;
    return std::nullopt;
}

}  // namespace slv::audio
