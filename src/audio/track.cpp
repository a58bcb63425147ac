/*
 * Reads sound files through libsndfile as ranges of float frames, writes them by way of a
 * temporary file, and words the library's errors in Russian. `SndFile` owns a handle; `Output`
 * holds one and needs `commit()` after the last `write()`, or its destructor discards the result.
 * `Track` keeps the header's facts and opens the file anew for a non-empty `read` or `stream`
 * through `Reader`, averaging channels on the way if asked. `Source` forwards to a `Track` or
 * serves the same calls from a vector that its copies share.
 */
#include "audio/track.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "audio/sndfile.h"
#include "base/errors.h"
#include "base/filecheck.h"
#include "base/files.h"
#include "os/files.h"
#include "os/os.h"

namespace slv::audio {

namespace detail {

namespace {

// libsndfile puts the system's own text (strerror, in the current locale)
// after its prefix.
std::string system_reason(const std::string& text) { return system_reason_in(text); }

}  // namespace

// libsndfile's own numbers (stable across its versions) of the failures that
// mean "no sound file of any kind it knows": no marker, no data, a text.
constexpr int NOT_SOUND[] = {7, 8, 18, 61, 62, 80, 81, 93, 95, 98, 103, 111, 121, 125, 126, 136, 146, 162, 165, 177, 180, 182};
// Its numbers of failures inside the header of a known format.
constexpr int FORMAT_FIRST = 61, FORMAT_LAST = 182;

// The list is searched first because most of its numbers also lie between FORMAT_FIRST and
// FORMAT_LAST: 62 is listed and means an unknown format, while 63 is not and becomes a damaged
// file. Other codes keep their value.
std::string reason(int code, const std::string& text) {
    if (std::find(std::begin(NOT_SOUND), std::end(NOT_SOUND), code) != std::end(NOT_SOUND))
        code = SF_ERR_UNRECOGNISED_FORMAT;
    else if (code >= FORMAT_FIRST && code <= FORMAT_LAST)
        code = SF_ERR_MALFORMED_FILE;
    switch (code) {
        case SF_ERR_NO_ERROR: return "звуковая библиотека не назвала причину";
        case SF_ERR_UNRECOGNISED_FORMAT: return "это не звуковой файл, или его формат не распознан";
        case SF_ERR_SYSTEM: return system_reason(text);
        case SF_ERR_MALFORMED_FILE: return "файл повреждён";
        case SF_ERR_UNSUPPORTED_ENCODING: return "звук в нём закодирован способом, который не поддерживается";
        default: return "звуковая библиотека не смогла его обработать (код ошибки " + std::to_string(code) + ")";
    }
}

std::string reason(SNDFILE* f) { return reason(sf_error(f), sf_strerror(f)); }

// `shown` is the path named in messages; `Output` opens its temporary file but passes the final
// path here.
SndFile::SndFile(const fs::path& path, int mode, SF_INFO& info, const fs::path& shown)
    : shown_(shown.empty() ? path : shown) {
    int err = 0;
    f_ = open_path(path, mode, info, &err);
    if (!f_) {
        // A nonzero `err` is read as an errno value; otherwise libsndfile is asked with a null
        // handle, which gives the error of the last failed open.
        const std::string why = err ? slv::system_reason(std::error_code(err, std::generic_category())) : reason(nullptr);
        if (mode == SFM_READ)
            throw Error("Не удалось прочитать звуковой файл «" + os::u8text(shown_) + "»: " + why + ".");
        throw Error("Не удалось записать звуковой файл «" + os::u8text(shown_) + "»: " + why + ".");
    }
    // Without clipping, floats beyond full scale can wrap around when stored as integers; with it,
    // 1.5 in a 16-bit file becomes 32767.
    if (mode != SFM_READ) sf_command(f_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

SndFile::~SndFile() {
    if (f_) sf_close(f_);
}

// The handle is cleared before sf_close, so a throw cannot lead the destructor to close it twice,
// and a second call does nothing. The text comes from the code because the handle is gone by then.
void SndFile::close() {
    SNDFILE* f = f_;
    f_ = nullptr;
    if (!f) return;
    if (const int code = sf_close(f); code != 0)
        throw Error("Не удалось дописать звуковой файл «" + os::u8text(shown_) + "»: " +
                    reason(code, sf_error_number(code)) + ".");
}

Output::Output(const fs::path& path, SF_INFO& info, std::string what)
    : path_(path), temp_(temp_beside(path, path.extension().string())), what_(std::move(what)) {
    try {
        f_.emplace(temp_, SFM_WRITE, info, path_);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the temporary file is
        // removed here.
        std::error_code ec;
        os::remove(temp_, ec);
        throw;
    }
}

Output::~Output() {
    if (done_) return;
    // Closed before removal, since Windows normally refuses to delete an open file.
    f_.reset();
    std::error_code ec;
    os::remove(temp_, ec);
}

void Output::fail(const std::string& why) {
    throw Error("Не удалось записать " + what_ + " «" + os::u8text(path_) + "»: " + why + ".");
}

void Output::write(const float* frames, int64_t n) {
    if (sf_writef_float(f_->get(), frames, n) != n) fail(reason(f_->get()));
}

void Output::commit() {
    // Closing first flushes what is still pending and reports errors before the file takes its
    // final name. `done_` is set last: if either step throws, the destructor still removes the
    // temporary file.
    f_->close();
    std::error_code ec;
    // The move itself takes the long form (a status call would not).
    os::rename(temp_, path_, ec);
    if (ec) fail(slv::system_reason(ec));
    done_ = true;
}

}  // namespace detail

using detail::SndFile;

Info info(const fs::path& path) {
    SF_INFO in{};
    SndFile f(path, SFM_READ, in);
    return {in.samplerate, in.channels, in.frames, in.format, in.seekable != 0};
}

std::string major_name(int format) {
    // The mask drops the subtype and byte order, so 0x10006 (WAV with 32-bit floats) gives "WAV".
    // A major format not listed gives an empty string.
    switch (format & SF_FORMAT_TYPEMASK) {
        case SF_FORMAT_WAV: return "WAV";
        case SF_FORMAT_WAVEX: return "WAVEX";
        case SF_FORMAT_RF64: return "RF64";
        case SF_FORMAT_W64: return "W64";
        case SF_FORMAT_AIFF: return "AIFF";
        case SF_FORMAT_CAF: return "CAF";
        case SF_FORMAT_AU: return "AU";
        case SF_FORMAT_RAW: return "RAW";
        case SF_FORMAT_PAF: return "PAF";
        case SF_FORMAT_SVX: return "SVX";
        case SF_FORMAT_NIST: return "NIST";
        case SF_FORMAT_VOC: return "VOC";
        case SF_FORMAT_IRCAM: return "IRCAM";
        case SF_FORMAT_MAT4: return "MAT4";
        case SF_FORMAT_MAT5: return "MAT5";
        case SF_FORMAT_PVF: return "PVF";
        case SF_FORMAT_XI: return "XI";
        case SF_FORMAT_HTK: return "HTK";
        case SF_FORMAT_SDS: return "SDS";
        case SF_FORMAT_AVR: return "AVR";
        case SF_FORMAT_SD2: return "SD2";
        case SF_FORMAT_FLAC: return "FLAC";
        case SF_FORMAT_WVE: return "WVE";
        case SF_FORMAT_OGG: return "OGG";
        case SF_FORMAT_MPC2K: return "MPC2K";
        case SF_FORMAT_MPEG: return "MP3";
        default: return "";
    }
}

// `x` must not point into `out`, which is resized before the values are read.
void to_mono(const float* x, int64_t frames, int channels, std::vector<float>& out) {
    out.resize(static_cast<size_t>(frames));
    if (channels == 1) {
        std::copy(x, x + frames, out.begin());
        return;
    }
    if (channels == 2) {  // halving is exact, like the division
        for (int64_t i = 0; i < frames; ++i) out[i] = static_cast<float>((double(x[2 * i]) + x[2 * i + 1]) * 0.5);
        return;
    }
    for (int64_t i = 0; i < frames; ++i) {
        double s = 0;
        for (int c = 0; c < channels; ++c) s += x[i * channels + c];
        out[i] = static_cast<float>(s / channels);
    }
}

std::vector<float> to_mono(const std::vector<float>& interleaved, int channels) {
    std::vector<float> out;
    const int64_t frames = channels > 0 ? int64_t(interleaved.size()) / channels : 0;
    to_mono(interleaved.data(), frames, std::max(channels, 1), out);
    return out;
}

namespace {

// Slice bounds as sequence slicing normalises them.
std::pair<int64_t, int64_t> bounds(const Slice& s, int64_t n) {
    if (s.step && *s.step != 1) throw std::invalid_argument("только куски подряд");
    // For n = 10, -3 becomes 7, 20 becomes 10, and -15 becomes -5 and then 0.
    auto norm = [n](std::optional<int64_t> v, int64_t dflt) {
        if (!v) return dflt;
        int64_t x = *v < 0 ? *v + n : *v;
        return std::clamp<int64_t>(x, 0, n);
    };
    const int64_t a = norm(s.start, 0), b = norm(s.stop, n);
    // A start past the stop gives an empty range, {8, 8} for 8 to 3, so the result meets the a ≤ b
    // that `read` demands.
    return {a, std::max(a, b)};
}

}  // namespace

Scratch::~Scratch() {
    std::error_code ec;
    os::remove(path_, ec);
}

Track::Track(fs::path path, bool mix) : path_(std::move(path)) {
    const Info in = info(path_);
    ch_ = in.ch;
    n_ = in.n;
    mix_ = mix && ch_ > 1;
}

Track::Track(std::shared_ptr<const Scratch> file, bool mix) : Track(file->path(), mix) {
    // Moved only now, after the delegated constructor has taken the path from `file` and read the
    // header.
    scratch_ = std::move(file);
}

std::vector<int64_t> Track::shape() const {
    if (ndim() == 1) return {n_};
    return {n_, ch_};
}

std::vector<float> Track::operator[](const Slice& s) const {
    auto [a, b] = bounds(s, n_);
    std::vector<float> out;
    read(a, b, out);
    return out;
}

namespace {

// Opens the file at frame a; a short read is an error, since the header
// promised the frames.
class Reader {
public:
    Reader(const fs::path& path, int64_t a) : path_(path), f_(path, SFM_READ, info_) {
        // Seeking is skipped at frame 0, so a file that cannot seek can still be read from its
        // start.
        if (a > 0 && sf_seek(f_.get(), a, SEEK_SET) != a) fail(detail::reason(f_.get()));
    }
    void read(float* out, int64_t frames) {
        if (sf_readf_float(f_.get(), out, frames) != frames) fail("файл короче, чем сказано в его заголовке");
    }

private:
    [[noreturn]] void fail(const std::string& why) {
        throw Error("Не удалось прочитать звуковой файл «" + path_.string() + "»: " + why + ".");
    }
    const fs::path& path_;
    // Must stay declared before `f_`: opening `f_` fills it, and a later initialiser would wipe
    // those values.
    SF_INFO info_{};
    SndFile f_;
};

}  // namespace

void Track::read(int64_t a, int64_t b, std::vector<float>& out) const {
    if (a < 0 || b < a || b > n_) throw std::out_of_range("Track::read: range outside the file");
    if (b == a) {
        out.clear();
        return;
    }
    Reader r(path_, a);
    if (!mix_) {
        out.resize(size_t(b - a) * size_t(ch_));
        r.read(out.data(), b - a);
        return;
    }
    // The file delivers interleaved values, so mixing needs a buffer of its own: frames 2 to 5 of
    // a stereo file are 6 values in `raw` and 3 in `out`.
    std::vector<float> raw(size_t(b - a) * size_t(ch_));
    r.read(raw.data(), b - a);
    to_mono(raw.data(), b - a, ch_, out);
}

void Track::stream(int64_t a, int64_t b, int64_t chunk, const Chunks& fn) const {
    if (a < 0 || b < a || b > n_ || chunk < 1) throw std::out_of_range("Track::stream: range outside the file");
    if (b == a) return;
    Reader r(path_, a);
    // Sized by the range when `chunk` is larger. Frames 0 to 10 with a chunk of 4 arrive as 4, 4
    // and 2; each call overwrites the buffer, so `fn` must copy what it wants to keep.
    std::vector<float> raw(size_t(std::min(chunk, b - a)) * size_t(ch_)), mixed;
    for (int64_t i = a; i < b; i += chunk) {
        const int64_t n = std::min(chunk, b - i);
        r.read(raw.data(), n);
        if (mix_) {
            to_mono(raw.data(), n, ch_, mixed);
            fn(mixed.data(), n);
        } else {
            fn(raw.data(), n);
        }
    }
}

// If `track` is set, the other two fields are ignored. `ch` is at least 1, as `size()` divides by
// it.
struct Source::Store {
    std::optional<Track> track;
    std::vector<float> samples;
    int ch = 1;
};

Source::Source() : p_(std::make_shared<Store>()) {}

Source::Source(Track t) {
    auto s = std::make_shared<Store>();
    s->track.emplace(std::move(t));
    p_ = std::move(s);
}

Source::Source(std::vector<float> interleaved, int ch) {
    if (ch < 1) throw std::invalid_argument("Source: no channels");
    auto s = std::make_shared<Store>();
    s->samples = std::move(interleaved);
    s->ch = ch;
    p_ = std::move(s);
}

int64_t Source::size() const {
    if (p_->track) return p_->track->n();
    return int64_t(p_->samples.size()) / p_->ch;
}

int Source::ndim() const { return p_->track ? p_->track->ndim() : (p_->ch == 1 ? 1 : 2); }

// A mixed `Track` has width 1 although its `ch()` still gives the file's channel count.
int Source::width() const { return ndim() == 1 ? 1 : (p_->track ? p_->track->ch() : p_->ch); }

std::vector<int64_t> Source::shape() const {
    if (ndim() == 1) return {size()};
    return {size(), width()};
}

std::vector<float> Source::operator[](const Slice& s) const {
    auto [a, b] = bounds(s, size());
    std::vector<float> out;
    read(a, b, out);
    return out;
}

void Source::read(int64_t a, int64_t b, std::vector<float>& out) const {
    if (p_->track) return p_->track->read(a, b, out);
    if (a < 0 || b < a || b > size()) throw std::out_of_range("Source::read: range outside the samples");
    // Frame numbers become value offsets: frames 2 to 5 in stereo are values 4 to 9.
    out.assign(p_->samples.begin() + a * p_->ch, p_->samples.begin() + b * p_->ch);
}

void Source::stream(int64_t a, int64_t b, int64_t chunk, const Chunks& fn) const {
    if (p_->track) return p_->track->stream(a, b, chunk, fn);
    if (a < 0 || b < a || b > size() || chunk < 1) throw std::out_of_range("Source::stream: range outside the samples");
    // The pointers lead straight into the shared store, with no copy made, unlike the reused
    // buffers of a `Track`.
    for (int64_t i = a; i < b; i += chunk) fn(p_->samples.data() + i * p_->ch, std::min(chunk, b - i));
}

const Track* Source::track() const { return p_->track ? &*p_->track : nullptr; }

}  // namespace slv::audio
