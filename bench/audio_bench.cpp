// A ten-hour recording (44.1 kHz, 24-bit, stereo, RF64, about 9.5 GB) opened
// for analysis and rendered with 3,000 cuts, each against the plain libsndfile
// loop over the same file. The recording is made once into the build folder.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "audio/audio.h"

namespace {

namespace fs = std::filesystem;
using namespace slv::audio;

// Four benchmarks share one generated ten-hour recording, and each measurement of the audio code
// has a plain libsndfile counterpart. BM_PlainRead is the floor for building an Audio, and
// BM_PlainCopy is the floor for render. recording() is called ahead of every timed loop, so making
// the file never counts as benchmark time. Each benchmark reports the same number of sample bytes
// per pass, which lets their throughputs be compared directly.
constexpr int SR = 44100, CH = 2;
constexpr int64_t SECONDS = 10 * 3600, FRAMES = SECONDS * SR;
constexpr int64_t BLOCK = 1 << 18;

// When writing, the caller fills info first; when reading, libsndfile fills it. A failed open
// returns no handle, so the error text is asked for with nullptr. The caller closes the handle.
SNDFILE* open(const fs::path& p, int mode, SF_INFO& info) {
    SNDFILE* f = sf_open(p.c_str(), mode, &info);
    if (!f) throw std::runtime_error(p.string() + ": " + sf_strerror(nullptr));
    return f;
}

// Speech-like seconds: 0.7 s of noise at about −13 dB, 0.3 s at −60 dB; the
// second minute holds a faint room for the renderer to find.
const fs::path& recording() {
    static const fs::path p = [] {
        fs::path p = fs::path(SLV_BENCH_DATA) / "audio_bench_10h.rf64.wav";
        std::error_code ec;
        // The samples alone take 1,587,600,000 frames × 2 channels × 3 bytes = 9,525,600,000
        // bytes, so a finished file with its header is larger. Anything smaller is made again.
        if (fs::exists(p, ec) && fs::file_size(p) > uint64_t(FRAMES) * CH * 3) return p;
        SF_INFO info{};
        info.samplerate = SR;
        info.channels = CH;
        info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
        // Written under a temporary name and renamed at the end, so an interrupted run leaves
        // nothing that a later run would take for the recording.
        SNDFILE* f = open(p.string() + ".part", SFM_WRITE, info);
        std::vector<float> buf(size_t(BLOCK) * CH);
        // The xorshift state must not be zero, or it would stay zero. A fixed start gives the same
        // samples on each run.
        uint32_t x = 2463534242u;
        for (int64_t i0 = 0; i0 < FRAMES; i0 += BLOCK) {
            // The last block is short: 6,056 full blocks leave 55,936 frames.
            const int64_t n = std::min(BLOCK, FRAMES - i0);
            for (int64_t i = 0; i < n; ++i) {
                const int64_t t = i0 + i;
                const int64_t sec = t / SR, in = t % SR;
                float amp = in < SR * 7 / 10 ? 0.3f : 0.001f;
                if (sec >= 60 && sec < 63) amp = 1e-5f;
                for (int c = 0; c < CH; ++c) {
                    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
                    buf[size_t(i) * CH + c] = amp * (float(x) / 2147483648.0f - 1.0f);
                }
            }
            if (sf_writef_float(f, buf.data(), n) != n) throw std::runtime_error("bench recording cut short");
        }
        // Closing completes the header, so it has to come before the rename.
        sf_close(f);
        fs::rename(p.string() + ".part", p);
        return p;
    }();
    return p;
}

slv::Settings cfg() {
    return slv::Settings::parse(
        "[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n[cuts]\nfade = 0.005\n");
}

void peak_memory(benchmark::State& state) {
    rusage u{};
    // This is the high-water mark of the whole process, in KiB on Linux, so it includes benchmarks
    // run earlier. Filter to a single benchmark to get its own peak.
    getrusage(RUSAGE_SELF, &u);
    state.counters["peak_MB"] = double(u.ru_maxrss) / 1024.0;
}

void BM_PlainRead(benchmark::State& state) {
    const fs::path& p = recording();
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* f = open(p, SFM_READ, info);
        std::vector<float> buf(size_t(4194304) * CH);
        double s = 0;
        // Adding one sample per block makes the result depend on the data read, at almost no cost.
        sf_count_t got;
        while ((got = sf_readf_float(f, buf.data(), 4194304)) > 0) s += buf[size_t(got - 1) * CH];
        sf_close(f);
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FRAMES * CH * 3);
}

void BM_AudioEnvelope(benchmark::State& state) {
    const fs::path& p = recording();
    for (auto _ : state) {
        Audio a(p, cfg());
        benchmark::DoNotOptimize(a.db.data());
        // The envelope has 100 values a second, so ten hours must give 3,600,000.
        if (int64_t(a.db.size()) != SECONDS * 100) state.SkipWithError("wrong envelope length");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * FRAMES * CH * 3);
    peak_memory(state);
}

void BM_PlainCopy(benchmark::State& state) {
    const fs::path& p = recording();
    const fs::path out = fs::path(SLV_BENCH_DATA) / "audio_bench_copy.wav";
    for (auto _ : state) {
        SF_INFO in{};
        SNDFILE* f = open(p, SFM_READ, in);
        SF_INFO oi = in;
        oi.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
        SNDFILE* g = open(out, SFM_WRITE, oi);
        std::vector<float> buf(size_t(BLOCK) * CH);
        sf_count_t got;
        while ((got = sf_readf_float(f, buf.data(), BLOCK)) > 0) sf_writef_float(g, buf.data(), got);
        sf_close(g);
        sf_close(f);
    }
    fs::remove(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * FRAMES * CH * 3);
}

void BM_Render(benchmark::State& state) {
    const fs::path& p = recording();
    const fs::path out = fs::path(SLV_BENCH_DATA) / "audio_bench_clean.wav";
    Audio a(p, cfg());
    a.path = p;
    Ops ops;
    // The last cut runs from 35,993.0 to 35,993.5 s, inside the 36,000 s recording. None touches
    // the faint stretch at 60–63 s: the neighbours start at 53 and 65 s.
    for (int k = 0; k < 3000; ++k) ops.push_back({k * 12.0 + 5.0, k * 12.0 + 5.5, 0.3, "", "пауза"});
    for (auto _ : state) {
        Rendered r = render(a, ops, cfg(), out);
        benchmark::DoNotOptimize(r.duration);
    }
    SF_INFO info{};
    sf_close(open(out, SFM_READ, info));
    // The mask leaves only the container type. Plain WAV has 32-bit sizes and cannot describe an
    // output this large.
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RF64) state.SkipWithError("clean copy is not RF64");
    fs::remove(out);
    state.SetBytesProcessed(int64_t(state.iterations()) * FRAMES * CH * 3);
    peak_memory(state);
}

// Iteration counts are fixed because each pass goes through gigabytes. Real time is used since CPU
// time would leave out waiting for the disk.
BENCHMARK(BM_PlainRead)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_AudioEnvelope)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_Render)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
