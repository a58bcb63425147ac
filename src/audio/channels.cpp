#include "audio/channels.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/chapters.h"
#include "audio/sndfile.h"
#include "base/files.h"
#include "base/py.h"
#include "base/utf.h"
#include "os/files.h"
#include "os/os.h"

namespace slv::audio {

namespace {

std::string display(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

Error read_failed(const fs::path& p) { return Error("Не удалось прочитать звуковой файл «" + display(p) + "»."); }

// Reads the whole file in blocks of frames × channels and hands each on.
template <class F>
void blocks(SNDFILE* f, int ch, const fs::path& p, F&& each) {
    std::vector<float> buf(size_t(channels::BLOCK * ch));
    for (;;) {
        const sf_count_t n = sf_readf_float(f, buf.data(), channels::BLOCK);
        if (n < 0 || sf_error(f) != SF_ERR_NO_ERROR) throw read_failed(p);
        if (n == 0) return;
        each(buf.data(), int64_t(n));
    }
}

// The channels that carry energy: those not below a hundredth of the
// loudest. All of them when the file is silent or has no frames.
std::vector<int> live(const fs::path& path, int& ch) {
    SF_INFO info{};
    detail::SndFile f(path, SFM_READ, info);
    ch = info.channels;
    std::vector<double> e(size_t(ch), 0.0);
    blocks(f.get(), ch, path, [&](const float* x, int64_t n) {
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < ch; ++c) {
                const double v = x[i * ch + c];
                e[size_t(c)] += v * v;
            }
    });
    const double hi = *std::max_element(e.begin(), e.end());
    std::vector<int> out;
    for (int c = 0; c < ch; ++c)
        if (hi <= 0 || e[size_t(c)] >= hi / 100) out.push_back(c);
    return out;
}

}  // namespace

namespace channels {

std::optional<int> _pick(const fs::path& path) {
    int ch = 0;
    const std::vector<int> on = live(path, ch);
    if (ch >= 2 && on.size() == 1) return on.front();
    return std::nullopt;
}

bool convert(const fs::path& path, std::string_view want) {
    SF_INFO info{};
    detail::SndFile in(path, SFM_READ, info);
    const int ch = info.channels;
    const bool mono = want == "mono";
    if (!(mono || want == "stereo")) return false;
    if ((ch == 1) == mono && ch <= 2) return false;

    // Mono mixes the live channels only, so a dead channel does not halve the
    // level and a quiet one is not lost beside a loud one.
    int same = 0;
    const std::vector<int> mix = mono ? live(path, same) : std::vector<int>{};
    const int out_ch = mono ? 1 : 2;

    SF_INFO oi{};
    oi.samplerate = info.samplerate;
    oi.channels = out_ch;
    oi.format = container(info.frames, info.samplerate, out_ch) | (info.format & SF_FORMAT_SUBMASK);
    detail::Output out(path, oi);

    std::vector<float> y;
    blocks(in.get(), ch, path, [&](const float* x, int64_t n) {
        y.resize(size_t(n * out_ch));
        for (int64_t i = 0; i < n; ++i) {
            const float* frame = x + i * ch;
            if (mono) {
                float sum = 0;
                for (int c : mix) sum += frame[c];
                y[size_t(i)] = mix.size() == 1 ? sum : sum / float(mix.size());
            } else {
                y[size_t(2 * i)] = frame[0];
                y[size_t(2 * i + 1)] = ch == 1 ? frame[0] : frame[1];
            }
        }
        out.write(y.data(), n);
    });
    in.close();
    out.commit();
    return true;
}

}  // namespace channels

fs::path convert(const fs::path& path, std::string_view fmt, const fs::path& named) {
    // A working file under a temporary name is told by the name it stands for.
    const fs::path& shown = named.empty() ? path : named;
    // The target would be the source itself, deleted at the end.
    if (to_utf8(py::lower(from_utf8(fmt))) == "wav")
        throw Error("Файл «" + display(shown) + "» уже в формате WAV; преобразовывать его в WAV нельзя.");
    ustr base = from_utf8(display(shown));
    base.resize(base.size() >= 4 ? base.size() - 4 : 0);
    const std::string target = to_utf8(base) + "." + std::string(fmt);
    const fs::path out(std::u8string(target.begin(), target.end()));

    // ffmpeg writes beside the target, under a name keeping the extension it
    // chooses the encoder by; only a finished file takes the target's name.
    const fs::path part = temp_beside(out, "." + std::string(fmt));
    std::vector<std::string> argv = {"ffmpeg", "-loglevel", "error", "-y", "-i", display(path)};
    if (fmt == "mp3") argv.insert(argv.end(), {"-b:a", "320k"});
    argv.push_back(display(part));
    // ffmpeg speaks on our own streams and may take as long as it needs.
    os::RunOptions opt;
    opt.on_stdout_line = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    opt.on_stderr_line = [](std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    };
    struct Drop {
        const fs::path& p;
        bool keep = false;
        ~Drop() {
            std::error_code ec;
            if (!keep) os::remove(p, ec);
        }
    } drop{part};
    const os::RunResult r = os::run(argv, opt);
    if (r.status != 0)
        throw ConvertFailed("Программа ffmpeg не смогла преобразовать файл «" + display(shown) + "» в " +
                                to_utf8(py::upper(from_utf8(fmt))) + " (код " + std::to_string(r.status) + ").",
                            r.status);
    std::error_code ec;
    os::rename(part, out, ec);
    if (ec)
        throw Error("Не удалось сохранить файл «" + target + "»: " + detail::reason(SF_ERR_SYSTEM, ec.message()) +
                    ".");
    drop.keep = true;
    os::remove(path);
    return out;
}

}  // namespace slv::audio
