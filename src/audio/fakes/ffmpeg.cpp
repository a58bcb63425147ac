// The ffmpeg of the Windows tests (Wine has none): the arguments the audio
// code gives it, converted through libsndfile by the output's extension.
//   ffmpeg -loglevel error -y -i IN [-b:a RATEk] [-write_xing 0] OUT
// With FAKE_LOG set it converts nothing: it writes its arguments there, one
// a line, ends with FAKE_STATUS when that is set and else writes "made" to
// OUT, as the tests' shell script does on Linux. The recogniser's calls
// are served too: -ss/-t before -i, -ar and -ac (with -c:a pcm_s16le) into a
// WAV file, and -af silencedetect=noise=NdB:d=S -f null - reporting on the
// error stream as ffmpeg does. With FAKE_CALLS set every call's arguments
// are added there as one line.
#include <windows.h>
// Has to stand before sndfile.h, which declares sf_wchar_open only when this is set.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <fstream>
#include <string>
#include <vector>

#include "../../../windows/fake_text.h"

namespace {

using slv_fake::env;
using slv_fake::utf8;

// Returns the exit status 1, so that callers can report and leave in one statement.
int fail(const std::string& why) {
    std::fprintf(stderr, "ffmpeg (test stand-in): %s\n", why.c_str());
    return 1;
}

std::wstring lower_ext(const std::wstring& p) {
    size_t dot = p.rfind(L'.');
    // A name without a dot gives an empty extension, which matches no format in convert.
    std::wstring e = dot == std::wstring::npos ? L"" : p.substr(dot + 1);
    for (wchar_t& c : e) c = wchar_t(towlower(c));
    return e;
}

// The byte length of the MPEG audio frame whose header is at h, or 0.
size_t frame_length(const unsigned char* h) {
    // Layer III bit rates in kbit/s by header index, for MPEG-1 and for MPEG-2 and 2.5. Index 0
    // (free format) and 15 (not allowed) are both 0 here, as no length can be worked out from
    // them.
    static const int V1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int V2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int SR[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1) return 0;  // layer III only
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int bi = h[2] >> 4, si = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    // Version 1 and sample rate index 3 are reserved; the index would also run past the end of a
    // row in SR.
    if (version == 1 || si == 3) return 0;
    const int row = version == 3 ? 2 : version == 2 ? 1 : 0;
    const int kbps = version == 3 ? V1[bi] : V2[bi];
    if (kbps == 0) return 0;
    // A frame holds 1152 samples in MPEG-1 and 576 otherwise, hence 144000 and 72000 for rates in
    // kbit/s. 128 kbit/s at 44100 Hz: 144000 * 128 / 44100 truncates to 417, or 418 bytes with
    // padding.
    return size_t((version == 3 ? 144000 : 72000) * kbps / SR[row][si] + pad);
}

// Removes the Xing/Info frame libsndfile's encoder puts first, as ffmpeg's
// -write_xing 0 leaves it out.
bool drop_info_frame(const std::wstring& path) {
    std::string b;
    {
        // The inner block closes the file before it is opened again for writing below.
        std::ifstream in(path.c_str(), std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) return false;
    }
    size_t at = 0;
    // An ID3v2 tag may come before the audio. Its size is stored in 7 bits per byte and leaves out
    // the 10-byte header: size bytes 0, 0, 2, 1 mean 257, so the first frame is at 267.
    if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0)
        at = 10 + ((size_t(b[6] & 0x7F) << 21) | (size_t(b[7] & 0x7F) << 14) | (size_t(b[8] & 0x7F) << 7) |
                   size_t(b[9] & 0x7F));
    if (at + 4 > b.size()) return false;
    const size_t len = frame_length(reinterpret_cast<const unsigned char*>(b.data() + at));
    if (len == 0 || at + len > b.size()) return false;
    const std::string frame = b.substr(at, len);
    // A first frame without the mark is ordinary audio; the file already is as wanted, which
    // counts as success.
    if (frame.find("Xing") == std::string::npos && frame.find("Info") == std::string::npos) return true;
    b.erase(at, len);
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
    return bool(out);
}

// args.back() is taken as the output, so args must not be empty; wmain turns an empty list away
// first.
int record(const std::vector<std::wstring>& args) {
    {
        std::ofstream log(env(L"FAKE_LOG").c_str(), std::ios::binary | std::ios::trunc);
        for (const std::wstring& a : args) log << utf8(a) << '\n';
    }
    const std::wstring status = env(L"FAKE_STATUS");
    // Leaves before the output is made, so even a status of 0 produces no file.
    if (!status.empty()) return _wtoi(status.c_str());
    std::ofstream(args.back().c_str(), std::ios::binary | std::ios::trunc) << "made\n";
    return 0;
}

// ffmpeg's silencedetect: a stretch of at least min_s seconds where every
// channel stays below the level is reported by its start and end.
int detect_silence(SNDFILE* src, const SF_INFO& si, double db, double min_s) {
    // Decibels to amplitude, full scale being 1.0: -40 dB is 0.01.
    const double level = std::pow(10.0, db / 20.0);
    const sf_count_t need = sf_count_t(min_s * si.samplerate);
    std::vector<float> buf(size_t(4096) * size_t(si.channels));
    // quiet_from is the first frame of the current quiet stretch, or -1 outside one. told says
    // that its start has been printed, so the start comes out once and an end is printed only
    // after a start.
    sf_count_t at = 0, quiet_from = -1;
    bool told = false;
    for (sf_count_t got; (got = sf_readf_float(src, buf.data(), 4096)) > 0;)
        for (sf_count_t i = 0; i < got; ++i, ++at) {
            bool quiet = true;
            for (int c = 0; c < si.channels; ++c) quiet = quiet && std::fabs(buf[size_t(i * si.channels + c)]) < level;
            if (quiet) {
                if (quiet_from < 0) quiet_from = at;
                // The start is printed once the stretch is long enough, but names its first frame.
                // For 0.5 s at 16000 Hz that happens at the 8000th quiet frame.
                if (!told && at + 1 - quiet_from >= need) {
                    std::fprintf(stderr, "[silencedetect @ 0] silence_start: %g\n", double(quiet_from) / si.samplerate);
                    told = true;
                }
            } else {
                if (told)
                    std::fprintf(stderr, "[silencedetect @ 0] silence_end: %g | silence_duration: %g\n",
                                 double(at) / si.samplerate, double(at - quiet_from) / si.samplerate);
                quiet_from = -1;
                told = false;
            }
        }
    // Silence that lasts to the end of the file meets no loud frame, so its end is printed here.
    if (told)
        std::fprintf(stderr, "[silencedetect @ 0] silence_end: %g | silence_duration: %g\n",
                     double(at) / si.samplerate, double(at - quiet_from) / si.samplerate);
    // This function takes over src and closes it, as to_wav does after reading.
    sf_close(src);
    return 0;
}

// Frames from..to of src (to < 0: the end) as 16-bit PCM WAV at rate sr with
// ch channels (one: the mean of the source's).
int to_wav(SNDFILE* src, const SF_INFO& si, sf_count_t from, sf_count_t to, int sr, int ch, const std::wstring& out) {
    if (ch != 1 && ch != si.channels) return fail("unsupported channel count");
    if (from > 0) sf_seek(src, from, SEEK_SET);
    std::vector<float> x, buf(size_t(4096) * size_t(si.channels));
    // With no end given this is the whole file's count, more than is left after a seek; the loop
    // then stops when a read returns nothing.
    sf_count_t left = to < 0 ? si.frames : to - from;
    for (sf_count_t got; left > 0 && (got = sf_readf_float(src, buf.data(), std::min<sf_count_t>(4096, left))) > 0;
         left -= got)
        for (sf_count_t i = 0; i < got; ++i) {
            if (ch == 1) {
                double m = 0;
                for (int c = 0; c < si.channels; ++c) m += buf[size_t(i * si.channels + c)];
                x.push_back(float(m / si.channels));
            } else {
                for (int c = 0; c < ch; ++c) x.push_back(buf[size_t(i * si.channels + c)]);
            }
        }
    sf_close(src);
    if (sr != si.samplerate && !x.empty()) {
        // Room for the expected number of frames and 16 more: 44100 frames from 44100 to 16000 Hz
        // get 16016. soxr counts frames per channel, so sizes are divided by ch on the way in and
        // multiplied by it on the way out.
        std::vector<float> y(size_t(double(x.size() / ch) * sr / si.samplerate + 16) * ch);
        size_t done = 0;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        // Returns null on success and an error text otherwise.
        if (soxr_oneshot(si.samplerate, sr, unsigned(ch), x.data(), x.size() / ch, nullptr, y.data(), y.size() / ch,
                         &done, &io, nullptr, nullptr))
            return fail("resampling failed");
        // Cut to the frames really made, or the spare room would end up in the file as silence.
        y.resize(done * ch);
        x = std::move(y);
    }
    SF_INFO so{};
    so.samplerate = sr;
    so.channels = ch;
    so.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* dst = sf_wchar_open(out.c_str(), SFM_WRITE, &so);
    if (!dst) return fail(utf8(out) + ": " + sf_strerror(nullptr));
    // Samples past full scale, which resampling can produce, are held at the limit and do not wrap
    // round to the opposite sign.
    sf_command(dst, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const bool ok = sf_writef_float(dst, x.data(), sf_count_t(x.size() / ch)) == sf_count_t(x.size() / ch);
    // The close stands first in the condition so that it runs even after a short write.
    if (sf_close(dst) != 0 || !ok) return fail(utf8(out) + ": the write failed");
    return 0;
}

int convert(const std::vector<std::wstring>& args) {
    std::wstring in, out, filter;
    // 0 stands for an option not given, as a negative t does below; to_wav is then passed the
    // source's own rate and channels.
    int kbps = 0, rate = 0, chans = 0;
    double ss = 0, t = -1;
    bool xing = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        // Guards each args[++i]: an option that stands last without its value falls through to the
        // error.
        const bool more = i + 1 < args.size();
        if (a == L"-y" || a == L"-hide_banner") continue;
        if (a == L"-loglevel" && more) {
            ++i;
        } else if (a == L"-i" && more) {
            in = args[++i];
        } else if (a == L"-b:a" && more) {
            kbps = _wtoi(args[++i].c_str());
        } else if (a == L"-ss" && more) {
            ss = _wtof(args[++i].c_str());
        } else if (a == L"-t" && more) {
            t = _wtof(args[++i].c_str());
        } else if (a == L"-ar" && more) {
            rate = _wtoi(args[++i].c_str());
        } else if (a == L"-ac" && more) {
            chans = _wtoi(args[++i].c_str());
        } else if (a == L"-c:a" && more) {
            if (args[++i] != L"pcm_s16le") return fail("unsupported codec " + utf8(args[i]));
        } else if (a == L"-af" && more) {
            filter = args[++i];
        } else if (a == L"-f" && more) {
            if (args[++i] != L"null") return fail("unsupported format " + utf8(args[i]));
        } else if (a == L"-write_xing" && more) {
            // Only the last argument can be the output. A bare "-" is let through for the filter
            // run, which writes no sound.
            xing = args[++i] != L"0";
        } else if (i + 1 == args.size() && (a[0] != L'-' || a == L"-")) {
            out = a;
        } else {
            return fail("unsupported argument " + utf8(a));
        }
    }
    if (in.empty() || out.empty()) return fail("no input or no output");

    SF_INFO si{};
    SNDFILE* src = sf_wchar_open(in.c_str(), SFM_READ, &si);
    if (!src) return fail(utf8(in) + ": " + sf_strerror(nullptr));
    if (!filter.empty()) {
        double db = 0, d = 0;
        // Both numbers must be read: "silencedetect=noise=-30dB:d=0.5" gives db = -30 and d = 0.5.
        // The result goes to the error stream, so no other output than "-" is accepted.
        if (out != L"-" || std::swscanf(filter.c_str(), L"silencedetect=noise=%lfdB:d=%lf", &db, &d) != 2) {
            sf_close(src);
            return fail("unsupported filter " + utf8(filter));
        }
        return detect_silence(src, si, db, d);
    }
    // A cut, a new rate or a new channel count goes through to_wav; a call with none of them is a
    // plain change of format further down.
    if (rate || chans || ss > 0 || t >= 0) {
        if (lower_ext(out) != L"wav") {
            sf_close(src);
            return fail("cuts and resampling are made into WAV only");
        }
        const sf_count_t from = sf_count_t(std::llround(ss * si.samplerate));
        // Held to the file's length, as the start is in the call below. A start past the end makes
        // both equal to si.frames and gives an empty WAV file.
        const sf_count_t to = t < 0 ? -1 : std::min<sf_count_t>(si.frames, from + std::llround(t * si.samplerate));
        return to_wav(src, si, std::min(from, si.frames), to, rate ? rate : si.samplerate, chans ? chans : si.channels,
                      out);
    }
    const int sub = si.format & SF_FORMAT_SUBMASK;
    // Sources of 8 or 16 bits are kept at 16; everything else, float and lossy formats among them,
    // goes to 24.
    const int pcm = sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ? SF_FORMAT_PCM_16
                                                                                                 : SF_FORMAT_PCM_24;
    const std::wstring ext = lower_ext(out);
    SF_INFO so{};
    so.samplerate = si.samplerate;
    so.channels = si.channels;
    if (ext == L"mp3") {
        so.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    } else if (ext == L"flac") {
        so.format = SF_FORMAT_FLAC | pcm;
    } else if (ext == L"ogg") {
        so.format = SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    } else if (ext == L"opus") {
        so.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
    } else if (ext == L"wav") {
        so.format = SF_FORMAT_WAV | pcm;
    } else {
        sf_close(src);
        return fail("no format for " + utf8(out));
    }
    SNDFILE* dst = sf_wchar_open(out.c_str(), SFM_WRITE, &so);
    if (!dst) {
        sf_close(src);
        return fail(utf8(out) + ": " + sf_strerror(nullptr));
    }
    if (ext == L"mp3") {
        // libsndfile names a constant rate by a compression level, 0 for the
        // highest rate of the MPEG version.
        int mode = SF_BITRATE_MODE_CONSTANT;
        sf_command(dst, SFC_SET_BITRATE_MODE, &mode, sizeof mode);
        // The highest and lowest constant rates of the MPEG version that goes with this sample
        // rate.
        const double top = so.samplerate >= 32000 ? 320 : so.samplerate >= 16000 ? 160 : 64;
        const double bottom = so.samplerate >= 32000 ? 32 : 8;
        // Places the rate on the scale from 0 (top) to 1 (bottom): 192 kbit/s at 44100 Hz is (320
        // - 192) / 288, about 0.44. Without -b:a the middle is used, and rates out of range are
        // held to the ends.
        double level = kbps > 0 ? (top - kbps) / (top - bottom) : 0.5;
        level = level < 0 ? 0 : level > 1 ? 1 : level;
        sf_command(dst, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    sf_command(dst, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    std::vector<float> buf(size_t(4096) * size_t(si.channels));
    bool ok = true;
    for (sf_count_t got; (got = sf_readf_float(src, buf.data(), 4096)) > 0;)
        ok = ok && sf_writef_float(dst, buf.data(), got) == got;
    sf_close(src);
    // Closing finishes the file, so its result counts as well; it stands first so that a failed
    // write does not skip it.
    ok = sf_close(dst) == 0 && ok;
    if (!ok) return fail(utf8(out) + ": the write failed");
    // Only after the close, because the finished file is read back from disk and rewritten.
    if (ext == L"mp3" && !xing && !drop_info_frame(out)) return fail(utf8(out) + ": cannot rewrite");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.empty()) return fail("no arguments");
    // Logged before any work and in append mode, so that failed calls and a run of several calls
    // all show, with FAKE_LOG set or not.
    if (const std::wstring calls = env(L"FAKE_CALLS"); !calls.empty()) {
        std::ofstream log(calls.c_str(), std::ios::binary | std::ios::app);
        for (size_t i = 0; i < args.size(); ++i) log << (i ? " " : "") << utf8(args[i]);
        log << '\n';
    }
    return env(L"FAKE_LOG").empty() ? convert(args) : record(args);
}
