#include "audio/audio.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "audio/sndfile.h"
#include "base/errors.h"
#include "base/files.h"
#include "os/os.h"
#include "text/consts.h"

namespace slv::audio {

Levels Levels::from(const Settings& cfg) {
    Levels l;
    l.voice = cfg.number("levels", "voice");
    l.drop = cfg.number("levels", "drop");
    l.silence = cfg.number("levels", "silence");
    l.breath_max = cfg.number("levels", "breath_max");
    return l;
}

std::vector<float> energy(const Source& x, int64_t h, int64_t block) {
    if (h < 1) throw std::invalid_argument("energy: hop below one sample frame");
    const int64_t N = x.size();
    // Frame f covers hops f − 1 and f. Chunks hold whole hops, so one pass of
    // per-hop sums carries the previous hop across chunk edges and the block
    // size changes nothing but memory; chunks small enough to stay in the
    // processor's cache are faster than the largest block allowed.
    const int64_t step = std::max(h, block / h * h);
    const int64_t chunk = std::min(step, std::max<int64_t>(1, 65536 / h) * h);
    const double K = 2.0 * double(h);
    std::vector<float> out;
    out.reserve(static_cast<size_t>((N + h - 1) / h));
    double prev = 0;
    x.stream(0, N, chunk, [&](const float* v, int64_t n) {
        for (int64_t k = 0; k < n; k += h) {
            const int64_t e = std::min(k + h, n);
            // Four partial sums keep the additions independent.
            double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            int64_t j = k;
            for (; j + 4 <= e; j += 4) {
                const double a = v[j], b = v[j + 1], c = v[j + 2], d = v[j + 3];
                s0 += a * a, s1 += b * b, s2 += c * c, s3 += d * d;
            }
            for (; j < e; ++j) s0 += double(v[j]) * double(v[j]);
            const double s = (s0 + s1) + (s2 + s3);
            out.push_back(static_cast<float>((prev + s) / K));
            prev = s;
        }
    });
    return out;
}

namespace {

// Lossy formats: libsndfile's seeks in them land near, not on, the asked
// frame, and their header's length may be wrong.
bool lossy(int format) {
    const int major = format & SF_FORMAT_TYPEMASK, sub = format & SF_FORMAT_SUBMASK;
    return major == SF_FORMAT_MPEG || major == SF_FORMAT_OGG || sub == SF_FORMAT_VORBIS || sub == SF_FORMAT_OPUS ||
           sub == SF_FORMAT_MPEG_LAYER_I || sub == SF_FORMAT_MPEG_LAYER_II || sub == SF_FORMAT_MPEG_LAYER_III;
}

bool on_disk(const Info& in) {
    const std::string name = major_name(in.format);
    if (std::find(text::ON_DISK.begin(), text::ON_DISK.end(), name) != text::ON_DISK.end()) return true;
    // Any other format libsndfile can seek in exactly is read by ranges too:
    // decoding a ten-hour FLAC whole would take more than 20 GB.
    return in.seekable;
}

// Decodes the rest of f once, front to back, into a float file in the
// temporary folder (RF64 until it is known to fit a WAV), removed when the
// last reader of it goes. Its length is what the decoder gave.
std::shared_ptr<const Scratch> unpack(detail::SndFile& f, const SF_INFO& si, const fs::path& file) {
    const fs::path dir = os::tempdir();
    auto scratch = std::make_shared<const Scratch>(temp_beside(dir / "slv-decoded", ".wav"));
    SF_INFO oi{};
    oi.samplerate = si.samplerate;
    oi.channels = si.channels;
    oi.format = SF_FORMAT_RF64 | SF_FORMAT_FLOAT;
    auto failed = [&](const std::string& why) {
        return Error("Не удалось распаковать запись «" + os::u8text(file) + "» во временную папку «" +
                     os::u8text(dir) + "»: " + why + ".");
    };
    std::optional<detail::SndFile> out;
    try {
        out.emplace(scratch->path(), SFM_WRITE, oi);
    } catch (const Error&) {
        throw failed(detail::reason(nullptr));
    }
    sf_command(out->get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    constexpr sf_count_t BLOCK = 1 << 16;
    std::vector<float> buf(size_t(BLOCK) * size_t(si.channels));
    for (;;) {
        const sf_count_t got = sf_readf_float(f.get(), buf.data(), BLOCK);
        if (got > 0 && sf_writef_float(out->get(), buf.data(), got) != got) throw failed(detail::reason(out->get()));
        if (got < BLOCK) break;
    }
    out->close();
    return scratch;
}

void to_db(std::vector<float>& m) {
    for (float& v : m) v = 10.0f * std::log10(v + 1e-12f);
}

}  // namespace

Audio::Audio(const fs::path& file, const Settings& cfg) {
    // One open: a file that cannot seek (a pipe) can be read only once.
    SF_INFO si{};
    detail::SndFile f(file, SFM_READ, si);
    const Info in{si.samplerate, si.channels, si.frames, si.format, si.seekable != 0};
    sr = in.sr;
    if (lossy(in.format)) {
        std::shared_ptr<const Scratch> own = unpack(f, si, file);
        f.close();
        full = Source(Track(own));
        data = in.ch > 1 ? Source(Track(own, true)) : full;
    } else if (on_disk(in)) {
        f.close();
        full = Source(Track(file));
        data = in.ch > 1 ? Source(Track(file, true)) : full;
    } else {
        std::vector<float> samples = detail::read_rest(f, in.ch);
        std::vector<float> mono = in.ch > 1 ? to_mono(samples, in.ch) : std::vector<float>();
        full = Source(std::move(samples), in.ch);
        data = in.ch > 1 ? Source(std::move(mono), 1) : full;
    }
    if (sr < 100)
        throw UserError("Частота дискретизации записи «" + file.string() + "» — " + std::to_string(sr) +
                        " Гц; записи с частотой ниже 100 Гц не разбираются.");
    if (data.size() == 0) throw UserError("В записи «" + file.string() + "» нет ни одного отсчёта.");
    dur = double(data.size()) / double(sr);
    const int64_t h = static_cast<int64_t>(0.01 * sr);
    db = energy(data, h);
    to_db(db);
    const Levels l = Levels::from(cfg);
    VOICE = l.voice;
    DROP = l.drop;
    SIL = l.silence;
    BR = l.breath_max;
}

Audio Audio::from_db(std::vector<float> db, const Levels& levels, int sr, std::optional<double> dur) {
    if (db.empty()) throw std::invalid_argument("Audio::from_db: empty envelope");
    Audio a;
    a.sr = sr;
    a.dur = dur ? *dur : double(db.size()) * 0.01;
    a.db = std::move(db);
    a.VOICE = levels.voice;
    a.DROP = levels.drop;
    a.SIL = levels.silence;
    a.BR = levels.breath_max;
    return a;
}

int64_t Audio::fr(double t) const {
    const double q = std::clamp(t / 0.01, 0.0, double(db.size()) - 1.0);
    return static_cast<int64_t>(q);
}

bool Audio::below(int64_t a, int64_t b, double level) const {
    a = std::max<int64_t>(a, 0);
    b = std::min<int64_t>(b, int64_t(db.size()) - 1);
    for (int64_t i = a; i <= b; ++i)
        if (!(double(db[i]) < level)) return false;
    return true;
}

double Audio::voice_end(double t, std::optional<double> limit) const {
    int64_t i = fr(t);
    if (below(i, i + 2, DROP)) {
        // Already quiet at t: walk back to the voice that ended here.
        const int64_t lo = fr(t - 0.5);
        while (i > lo && db[i] < VOICE) --i;
    }
    int64_t hi = fr(t + 0.5);
    if (limit) hi = std::min(hi, fr(*limit));
    while (i < hi && !below(i, i + 2, DROP)) ++i;
    return double(i) * 0.01;
}

double Audio::voice_start(double t) const {
    int64_t i = fr(t);
    if (below(i, i + 7, VOICE)) {
        const int64_t hi = fr(t + 1.2);
        while (i < hi && db[i] < VOICE) ++i;
    } else {
        const int64_t lo = fr(t - 0.3);
        while (i > lo && !below(i - 3, i - 1, DROP)) --i;
    }
    return double(i) * 0.01;
}

double Audio::after_end_v2(double t) const {
    int64_t i = fr(t);
    const int64_t lim = fr(t + 0.6);
    for (; i < lim; ++i)
        if (below(i, i + 3, -42)) return double(i) * 0.01;
    return double(lim) * 0.01;
}

double Audio::before_start_v2(double t) const {
    int64_t i = fr(t);
    const int64_t lim = fr(t - 1.0);
    while (i > lim && !below(i - 5, i - 1, -70)) --i;
    const int64_t e = fr(t - 0.12);
    for (int64_t j = e - 1; j >= i; --j)
        if (double(db[j]) > -35) return double(j + 2) * 0.01;
    return double(i) * 0.01;
}

std::optional<double> Audio::snap(double t, bool back, double reach) const {
    const int64_t i = fr(t);
    const int64_t last = int64_t(db.size()) - 1;
    auto quiet = [&](int64_t n) { return below(n - 1, n + 1, DROP); };
    if (quiet(i)) return t;
    const int64_t steps = static_cast<int64_t>(reach / 0.01);
    for (int64_t d = 1; d < steps; ++d) {
        const int64_t first = back ? i - d : i + d, second = back ? i + d : i - d;
        for (int64_t n : {first, second})
            if (n >= 0 && n <= last && quiet(n)) return double(n) * 0.01;
    }
    return std::nullopt;
}

double Audio::breath_start(double on) const {
    int64_t i = fr(on);
    const int64_t lo = fr(on - BR);
    while (i > lo) {
        const int64_t a = std::max<int64_t>(i - 3, 0);
        if (below(a, i - 1, SIL)) break;
        bool voice = false;
        for (int64_t j = a; j <= i - 1; ++j) voice = voice || double(db[j]) > VOICE;
        if (voice) break;
        --i;
    }
    return double(i) * 0.01;
}

}  // namespace slv::audio
