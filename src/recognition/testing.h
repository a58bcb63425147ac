#pragma once
// Test helpers: recordings made of tone words and a recogniser that hears
// them. Each word of the lexicon is a sine burst of its own frequency, so
// chunking, time offsets, converter cuts and fall-backs are checked on real
// sound files without a model.
#include <array>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <chrono>
#include <map>
#include <thread>
#include <cmath>
#include <memory>
#include <numbers>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "audio/track.h"
#include "host/out.h"
#include "os/os.h"
#include "recognition/asr.h"
#include "recognition/device.h"
#include "recognition/giga.h"
#include "support/support.h"
#include "recognition/wavfile.h"

namespace slv::recognition::testing {

inline const std::array<std::string, 8> LEXICON = {"раз", "два", "три", "четыре", "пять", "шесть", "семь", "восемь"};
inline double tone_hz(size_t k) { return 300.0 + 200.0 * double(k); }

struct Tone {
    std::string word;  // a LEXICON entry
    double start, dur;  // seconds
};

// A recording of `seconds` seconds: silence with the tones at amplitude 0.5.
inline void write_tones(const fs::path& path, double seconds, const std::vector<Tone>& tones, int sr = 16000,
                        int channels = 1) {
    std::vector<float> x(size_t(seconds * sr) * channels, 0.0f);
    for (const Tone& t : tones) {
        size_t k = 0;
        while (k < LEXICON.size() && LEXICON[k] != t.word) ++k;
        if (k == LEXICON.size()) throw std::invalid_argument("not a tone word: " + t.word);
        const size_t a = size_t(t.start * sr), b = std::min(size_t((t.start + t.dur) * sr), x.size() / channels);
        for (size_t i = a; i < b; ++i)
            for (int c = 0; c < channels; ++c)
                x[i * channels + c] = float(0.5 * std::sin(2 * std::numbers::pi * tone_hz(k) * double(i - a) / sr));
    }
    write_pcm16(path, x, channels, sr);
}

// What the fake recogniser was asked and how it is to fail.
struct ToneLog {
    std::vector<double> heard;          // seconds of every file transcribed, in order
    std::vector<std::string> devices;   // device of every transcription
    std::vector<std::string> loads;     // device of every load
    std::set<std::string> load_fails;   // devices on which loading throws
    std::set<std::string> dev_fails;    // devices on which transcription throws
    int fail_at = -1;                   // transcription number (from 0) that throws on any device
    std::map<std::string, double> delay;  // seconds each transcription takes on a device
    bool side_by_side = false;          // snippets heard side by side, all failing when one does
    std::vector<size_t> groups;         // snippets in each side-by-side call
};

class ToneModel : public AsrModel {
public:
    ToneModel(std::shared_ptr<ToneLog> log, std::string dev) : log_(std::move(log)) { _slv_dev = std::move(dev); }

    std::vector<Word> transcribe(const fs::path& wav, bool) override {
        audio::Decoded d = audio::decode(wav);
        return heard(audio::to_mono(d.samples, d.ch), d.sr);
    }

    bool side_by_side() const override { return log_->side_by_side; }
    std::vector<std::vector<Word>> transcribe_each(const std::vector<fs::path>& wavs, bool) override {
        log_->groups.push_back(wavs.size());
        std::vector<std::vector<Word>> out;
        for (const fs::path& w : wavs) {
            audio::Decoded d = audio::decode(w);
            out.push_back(heard(audio::to_mono(d.samples, d.ch), d.sr));
        }
        return out;
    }

    std::optional<std::vector<std::vector<Word>>> transcribe_mono_each(const std::vector<std::vector<float>>& monos,
                                                                       int sr, bool) override {
        if (!log_->side_by_side) return std::nullopt;
        log_->groups.push_back(monos.size());
        std::vector<std::vector<Word>> out;
        for (const std::vector<float>& x : monos) out.push_back(heard(x, sr));
        return out;
    }

private:
    std::vector<Word> heard(const std::vector<float>& x, int sr) {
        const int n = int(log_->heard.size());
        log_->heard.push_back(double(x.size()) / sr);
        log_->devices.push_back(_slv_dev);
        if (auto d = log_->delay.find(_slv_dev); d != log_->delay.end())
            std::this_thread::sleep_for(std::chrono::duration<double>(d->second));
        if (log_->dev_fails.count(_slv_dev) || n == log_->fail_at)
            throw std::runtime_error("тон не распознан");
        // Bursts: runs of loud 10 ms frames; the frequency from zero crossings.
        const size_t hop = size_t(sr) / 100;
        std::vector<Word> out;
        size_t i = 0, frames = x.size() / hop;
        auto loud = [&](size_t f) {
            double s = 0;
            for (size_t j = f * hop; j < (f + 1) * hop; ++j) s += double(x[j]) * x[j];
            return s / double(hop) > 0.01;
        };
        while (i < frames) {
            if (!loud(i)) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < frames && loud(j)) ++j;
            size_t crossings = 0;
            for (size_t s = i * hop + 1; s < j * hop; ++s)
                if ((x[s - 1] < 0) != (x[s] < 0)) ++crossings;
            const double hz = double(crossings) / 2 / (double(j - i) * hop / sr);
            size_t best = 0;
            for (size_t k = 1; k < LEXICON.size(); ++k)
                if (std::abs(tone_hz(k) - hz) < std::abs(tone_hz(best) - hz)) best = k;
            out.push_back({LEXICON[best], double(i * hop) / sr, double(j * hop) / sr});
            i = j;
        }
        return out;
    }

    std::shared_ptr<ToneLog> log_;
};

inline Loader tone_loader(std::shared_ptr<ToneLog> log) {
    return [log](const std::string& dev) -> std::unique_ptr<AsrModel> {
        log->loads.push_back(dev);
        if (log->load_fails.count(dev)) throw std::runtime_error("модель не загрузилась");
        return std::make_unique<ToneModel>(log, dev);
    };
}

// PyTorch as the device choice sees it.
struct FakeTorch : device::Torch {
    bool cuda = false, mem_ok = true, mps = false, mps_ok = false;
    int64_t mem = 0;
    int asked_mps = 0;
    bool cuda_available() override { return cuda; }
    int64_t cuda_total_memory() override {
        if (!mem_ok) throw std::runtime_error("no memory size");
        return mem;
    }
    std::string cuda_name() override { return "Card"; }
    bool has_mps() override {
        ++asked_mps;
        return mps;
    }
    bool mps_available() override { return mps_ok; }
    std::string version() override { return "2.1.0"; }
};

// Environment variables set for one test and restored afterwards.
class Env {
public:
    Env(std::initializer_list<std::pair<std::string, std::optional<std::string>>> vars) {
        for (auto& [k, v] : vars) set(k, v);
    }
    void set(const std::string& k, const std::optional<std::string>& v) {
        old_.emplace_back(k, os::getenv(k));
        if (v)
            os::setenv(k, *v);
        else
            os::unsetenv(k);
    }
    ~Env() {
        for (auto it = old_.rbegin(); it != old_.rend(); ++it)
            if (it->second)
                os::setenv(it->first, *it->second);
            else
                os::unsetenv(it->first);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> old_;
};

// An executable shell script `name` in dir.
inline void write_script(const fs::path& dir, const std::string& name, const std::string& body) {
    fs::create_directories(dir);
    {
        std::ofstream f(dir / name, std::ios::binary);
        f << "#!/bin/sh\n" << body;
    }
    fs::permissions(dir / name, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Windows runs no shell scripts: there the tests' outside programs are
// stand-ins built for it. fake_tool puts one as dir/name.exe, answering
// with `reply` (see windows/fake_tool.cpp; none: the steered whisper-cli), and logging its calls to
// dir/name.calls when asked; fake_ffmpeg puts the converting ffmpeg in dir.
inline void fake_tool(const fs::path& dir, const std::string& name, const std::optional<std::string>& reply,
                      bool calls = false) {
    fs::create_directories(dir);
    fs::copy_file(test::binary_dir() / "slv_fake_tool.exe", dir / (name + ".exe"), fs::copy_options::overwrite_existing);
    fs::remove(dir / (name + ".reply"));
    if (reply) test::write_text(dir / (name + ".reply"), *reply);
    if (calls && !fs::exists(dir / (name + ".calls"))) test::write_text(dir / (name + ".calls"), "");
}
// An outside program in dir: a shell script, or on Windows the stand-in
// with its reply (status line and output); program_file is its file.
inline void fake_program(const fs::path& dir, const std::string& name, const std::string& body,
                         const std::string& reply, bool calls = false) {
    if (os::WIN)
        fake_tool(dir, name, reply, calls);
    else
        write_script(dir, name, body);
}
inline fs::path program_file(const fs::path& dir, const std::string& name) {
    return dir / (os::WIN ? name + ".exe" : name);
}
inline void fake_ffmpeg(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(test::binary_dir() / "fakes" / "ffmpeg.exe", dir / "ffmpeg.exe", fs::copy_options::overwrite_existing);
}

// Lines written to the standard-output channel while the object lives.
class Lines {
public:
    Lines() {
        host::capture_out([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~Lines() { host::capture_out({}); }
    std::vector<std::string> lines;
};

// A machine of the test's own: a home folder, fake programs first on the
// search path, a fake PyTorch, the tone recogniser and no loaded model.
class Machine {
public:
    test::TempDir home;
    Env env{{os::WIN ? "USERPROFILE" : "HOME", os::u8text(home.path())}, {"SLV_GIGA_DEV", std::nullopt},
            {"SLV_WHISPER_DEV", std::nullopt}, {"PYTORCH_ENABLE_MPS_FALLBACK", std::nullopt},
            {"PATH", os::u8text(home / "bin") + os::PATH_SEP + os::getenv("PATH").value_or("/usr/bin:/bin")}};
    FakeTorch torch;
    bool torch_loads = true;
    std::shared_ptr<ToneLog> log = std::make_shared<ToneLog>();
    fs::path bin() const { return home / "bin"; }

    Machine() : saved_(device::platform()) {
        device::platform().torch = [this]() -> device::Torch& {
            if (!torch_loads) throw std::runtime_error("PyTorch не загрузился");
            return torch;
        };
        device::platform().load = tone_loader(log);
        device::platform().sysctl = os::u8text(home / "bin" / (os::WIN ? "sysctl.exe" : "sysctl"));
        fs::create_directories(bin());
        if (os::WIN) fake_ffmpeg(bin());
        _giga_forget();
    }
    ~Machine() {
        _giga_forget();
        device::platform() = saved_;
    }

private:
    device::Platform saved_;
};

}  // namespace slv::recognition::testing
