// The ffmpeg of the Windows tests (Wine has none): the arguments the audio
// code gives it, converted through libsndfile by the output's extension.
//   ffmpeg -loglevel error -y [-ss S -t D] -i IN [-ar HZ] [-ac 1] [-c:a pcm_s16le]
//          [-b:a RATEk] [-write_xing 0] OUT
// (the recogniser's 16 kHz mono input: a stretch, mixed down and resampled
// linearly).
// With FAKE_LOG set it converts nothing: it writes its arguments there, one
// a line, ends with FAKE_STATUS when that is set and else writes "made" to
// OUT, as the tests' shell script does on Linux.
#include <windows.h>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

std::wstring env(const wchar_t* name) {
    const wchar_t* v = _wgetenv(name);
    return v ? v : L"";
}

int fail(const std::string& why) {
    std::fprintf(stderr, "ffmpeg (test stand-in): %s\n", why.c_str());
    return 1;
}

std::wstring lower_ext(const std::wstring& p) {
    size_t dot = p.rfind(L'.');
    std::wstring e = dot == std::wstring::npos ? L"" : p.substr(dot + 1);
    for (wchar_t& c : e) c = wchar_t(towlower(c));
    return e;
}

// The byte length of the MPEG audio frame whose header is at h, or 0.
size_t frame_length(const unsigned char* h) {
    static const int V1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
    static const int V2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
    static const int SR[3][3] = {{11025, 12000, 8000}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0 || ((h[1] >> 1) & 3) != 1) return 0;  // layer III only
    const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int bi = h[2] >> 4, si = (h[2] >> 2) & 3, pad = (h[2] >> 1) & 1;
    if (version == 1 || si == 3) return 0;
    const int row = version == 3 ? 2 : version == 2 ? 1 : 0;
    const int kbps = version == 3 ? V1[bi] : V2[bi];
    if (kbps == 0) return 0;
    return size_t((version == 3 ? 144000 : 72000) * kbps / SR[row][si] + pad);
}

// Removes the Xing/Info frame libsndfile's encoder puts first, as ffmpeg's
// -write_xing 0 leaves it out.
bool drop_info_frame(const std::wstring& path) {
    std::string b;
    {
        std::ifstream in(path.c_str(), std::ios::binary);
        b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in && !in.eof()) return false;
    }
    size_t at = 0;
    if (b.size() >= 10 && b.compare(0, 3, "ID3") == 0)
        at = 10 + ((size_t(b[6] & 0x7F) << 21) | (size_t(b[7] & 0x7F) << 14) | (size_t(b[8] & 0x7F) << 7) |
                   size_t(b[9] & 0x7F));
    if (at + 4 > b.size()) return false;
    const size_t len = frame_length(reinterpret_cast<const unsigned char*>(b.data() + at));
    if (len == 0 || at + len > b.size()) return false;
    const std::string frame = b.substr(at, len);
    if (frame.find("Xing") == std::string::npos && frame.find("Info") == std::string::npos) return true;
    b.erase(at, len);
    std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
    out.write(b.data(), std::streamsize(b.size()));
    return bool(out);
}

int record(const std::vector<std::wstring>& args) {
    {
        std::ofstream log(env(L"FAKE_LOG").c_str(), std::ios::binary | std::ios::trunc);
        for (const std::wstring& a : args) log << utf8(a) << '\n';
    }
    const std::wstring status = env(L"FAKE_STATUS");
    if (!status.empty()) return _wtoi(status.c_str());
    std::ofstream(args.back().c_str(), std::ios::binary | std::ios::trunc) << "made\n";
    return 0;
}

int convert(const std::vector<std::wstring>& args) {
    std::wstring in, out;
    int kbps = 0, rate = 0, channels = 0;
    bool xing = true, s16 = false;
    double from = 0, length = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        const bool more = i + 1 < args.size();
        if (a == L"-y") continue;
        if (a == L"-loglevel" && more) {
            ++i;
        } else if (a == L"-i" && more) {
            in = args[++i];
        } else if (a == L"-b:a" && more) {
            kbps = _wtoi(args[++i].c_str());
        } else if (a == L"-write_xing" && more) {
            xing = args[++i] != L"0";
        } else if (a == L"-ar" && more) {
            rate = _wtoi(args[++i].c_str());
        } else if (a == L"-ac" && more) {
            channels = _wtoi(args[++i].c_str());
            if (channels != 1) return fail("only -ac 1");
        } else if (a == L"-c:a" && more && args[i + 1] == L"pcm_s16le") {
            s16 = true;
            ++i;
        } else if (a == L"-ss" && more) {
            from = _wtof(args[++i].c_str());
        } else if (a == L"-t" && more) {
            length = _wtof(args[++i].c_str());
        } else if (i + 1 == args.size() && a[0] != L'-') {
            out = a;
        } else {
            return fail("unsupported argument " + utf8(a));
        }
    }
    if (in.empty() || out.empty()) return fail("no input or no output");

    SF_INFO si{};
    SNDFILE* src = sf_wchar_open(in.c_str(), SFM_READ, &si);
    if (!src) return fail(utf8(in) + ": " + sf_strerror(nullptr));
    const int sub = si.format & SF_FORMAT_SUBMASK;
    const int pcm = s16 || sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8
                        ? SF_FORMAT_PCM_16
                        : SF_FORMAT_PCM_24;
    const std::wstring ext = lower_ext(out);
    SF_INFO so{};
    so.samplerate = rate > 0 ? rate : si.samplerate;
    so.channels = channels > 0 ? channels : si.channels;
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
        const double top = so.samplerate >= 32000 ? 320 : so.samplerate >= 16000 ? 160 : 64;
        const double bottom = so.samplerate >= 32000 ? 32 : 8;
        double level = kbps > 0 ? (top - kbps) / (top - bottom) : 0.5;
        level = level < 0 ? 0 : level > 1 ? 1 : level;
        sf_command(dst, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    }
    sf_command(dst, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    bool ok = true;
    if (so.samplerate == si.samplerate && so.channels == si.channels && from == 0 && length < 0) {
        std::vector<float> buf(size_t(4096) * size_t(si.channels));
        for (sf_count_t got; (got = sf_readf_float(src, buf.data(), 4096)) > 0;)
            ok = ok && sf_writef_float(dst, buf.data(), got) == got;
    } else {
        // The whole stretch in memory, mixed to the output's channels.
        const sf_count_t first = std::min<sf_count_t>(sf_count_t(from * si.samplerate), si.frames);
        const sf_count_t want = length < 0 ? si.frames - first
                                           : std::min<sf_count_t>(sf_count_t(length * si.samplerate), si.frames - first);
        std::vector<float> in_buf(size_t(want) * size_t(si.channels));
        sf_seek(src, first, SEEK_SET);
        const sf_count_t got = sf_readf_float(src, in_buf.data(), want);
        std::vector<std::vector<float>> ch(size_t(so.channels), std::vector<float>(size_t(got)));
        for (sf_count_t f = 0; f < got; ++f)
            for (int c = 0; c < si.channels; ++c) {
                const float v = in_buf[size_t(f) * size_t(si.channels) + size_t(c)];
                if (so.channels == 1)
                    ch[0][size_t(f)] += v / float(si.channels);
                else
                    ch[size_t(c)][size_t(f)] = v;
            }
        const sf_count_t n = got * so.samplerate / si.samplerate;
        std::vector<float> out_buf(size_t(n) * size_t(so.channels));
        for (sf_count_t f = 0; f < n; ++f) {
            const double x = double(f) * si.samplerate / so.samplerate;
            const size_t k = size_t(x);
            const double w = x - double(k);
            for (int c = 0; c < so.channels; ++c) {
                const std::vector<float>& v = ch[size_t(c)];
                const float a = v[k], b = k + 1 < v.size() ? v[k + 1] : v[k];
                out_buf[size_t(f) * size_t(so.channels) + size_t(c)] = float(a + (b - a) * w);
            }
        }
        ok = sf_writef_float(dst, out_buf.data(), n) == n;
    }
    sf_close(src);
    ok = sf_close(dst) == 0 && ok;
    if (!ok) return fail(utf8(out) + ": the write failed");
    if (ext == L"mp3" && !xing && !drop_info_frame(out)) return fail(utf8(out) + ": cannot rewrite");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.empty()) return fail("no arguments");
    return env(L"FAKE_LOG").empty() ? convert(args) : record(args);
}
