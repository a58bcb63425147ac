// A check run of a ten-hour narration in the default mode, stage by stage,
// with every word cached so that no recogniser runs. The recording (44.1 kHz,
// 24-bit mono RF64, about 4.8 GB), its book of about 100,000 words and the
// caches are made once into the build folder under a home of their own.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/islands.h"
#include "base/jsonfile.h"
#include "pipeline/options.h"
#include "pipeline/run.h"
#include "recognition/islandcache.h"
#include "recognition/recognize.h"

namespace {

namespace fs = std::filesystem;
using slv::recognition::Word;

constexpr int SR = 44100;
constexpr double SECONDS = 10 * 3600;
constexpr int64_t FRAMES = int64_t(SECONDS) * SR;

const fs::path HOME = fs::path(SLV_BENCH_DATA) / "run_bench_home";
const fs::path REC = HOME / "запись.wav";
const fs::path BOOK = HOME / "книга.txt";
const fs::path SETTINGS = fs::path(SLV_SOURCE_DIR) / "install" / "settings.toml";

// A xorshift generator with a fixed seed, so a rebuilt folder gets the same words and samples. The
// state must not be zero, since the shifts would then return zero for ever.
struct Rng {
    uint32_t x = 2463534242u;
    uint32_t next() { return x ^= x << 13, x ^= x >> 17, x ^= x << 5; }
    uint32_t below(uint32_t n) { return next() % n; }
};

// Words of 2–3 syllables, read 0.25 s each with 0.05 s between them (the
// island search bridges that), 0.6 s after a sentence, 1.5 s after a heading.
void make_inputs() {
    static const char* const syl[] = {"ка", "ло", "ми", "ре", "ту", "на", "со", "ви", "де", "па", "гу", "зо"};
    static const char* const ord[] = {"первая",   "вторая",      "третья",      "четвёртая",  "пятая",
                                      "шестая",   "седьмая",     "восьмая",     "девятая",    "десятая",
                                      "одиннадцатая", "двенадцатая", "тринадцатая", "четырнадцатая",
                                      "пятнадцатая", "шестнадцатая", "семнадцатая", "восемнадцатая",
                                      "девятнадцатая", "двадцатая"};
    Rng rng;
    std::vector<Word> W;
    std::string book;
    double t = 1.0;
    int chapter = 0;
    size_t since = 5000;
    // A word lasts 0.25 s and moves the clock by 0.3 s, which leaves the 0.05 s gap: the first
    // runs from 1.0 to 1.25, the next starts at 1.3.
    auto say = [&](const std::string& w) {
        W.push_back({w, t, t + 0.25});
        t += 0.3;
    };
    // The last minute is kept free of words. A pass begun just before the limit adds at most 1.8 s
    // of heading and 4.75 s of sentence, so no word reaches past the end of the recording or of
    // the loud table.
    while (t < SECONDS - 60) {
        // The length is tested between sentences, so a chapter before the last closes with 5000 to
        // 5013 words. The bound of 20 keeps the index inside ord.
        if (since >= 5000 && chapter < 20) {
            book += std::string(chapter ? "\n" : "") + "Глава " + ord[chapter] + "\n";
            say("Глава");
            say(ord[chapter++]);
            t += 1.2;
            since = 0;
        }
        const size_t len = 6 + rng.below(9);
        for (size_t k = 0; k < len; ++k) {
            std::string w;
            for (uint32_t s = 2 + rng.below(2); s > 0; --s) w += syl[rng.below(12)];
            book += w + (k + 1 < len ? " " : ". ");
            say(w);
        }
        t += 0.55;
        since += len;
        if (rng.below(5) == 0) book += "\n";
    }
    std::ofstream(BOOK) << book << "\n";

    // Loud words over a faint room, by 10 ms frames.
    std::vector<uint8_t> loud(size_t(SECONDS * 100), 0);
    // A word from 1.0 to 1.25 s marks frames 100 to 124; the end frame stays quiet.
    for (const Word& w : W)
        for (int64_t f = int64_t(w.start * 100); f < int64_t(w.end * 100); ++f) loud[size_t(f)] = 1;
    SF_INFO info{};
    info.samplerate = SR;
    info.channels = 1;
    // 36,000 s at 44,100 samples of 3 bytes come to about 4.76 GB, more than the 32-bit sizes of a
    // plain WAV header can hold, hence RF64.
    info.format = SF_FORMAT_RF64 | SF_FORMAT_PCM_24;
    SNDFILE* f = sf_open((REC.string() + ".part").c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(sf_strerror(nullptr));
    // Ten seconds of samples, or 1000 frames of 441, so the samples are made and written a block
    // at a time.
    constexpr int64_t BLOCK = 441 * 1000;
    std::vector<float> buf(BLOCK);
    for (int64_t i0 = 0; i0 < FRAMES; i0 += BLOCK) {
        const int64_t n = std::min(BLOCK, FRAMES - i0);
        for (int64_t i = 0; i < n; ++i) {
            const float amp = loud[size_t((i0 + i) / 441)] ? 0.3f : 0.001f;
            buf[size_t(i)] = amp * (float(rng.next()) / 2147483648.0f - 1.0f);
        }
        if (sf_writef_float(f, buf.data(), n) != n) throw std::runtime_error("bench recording cut short");
    }
    // Closing completes the header, so it has to come before the rename and before the file is
    // read back below.
    sf_close(f);
    fs::rename(REC.string() + ".part", REC);

    const fs::path cache = HOME / ".cache" / "selvarin";
    fs::create_directories(cache);
    const std::string fp = slv::recognition::fingerprint(REC);
    slv::text::save_json(cache / (fp + ".gigaam.json"), slv::recognition::words_to_json(W));
    slv::audio::Audio a(REC, slv::pipeline::Config::load(SETTINGS).cfg);
    std::vector<slv::recognition::IslandRecord> got;
    size_t k = 0;
    for (const slv::audio::Island& s : slv::audio::islands(a)) {
        // Words that end by the island's start are passed over for good, which relies on words and
        // islands both ascending in time. The inner loop leaves k alone, so a word that reaches
        // into two islands is recorded in both.
        slv::recognition::IslandRecord r{s.start, s.end, {}};
        while (k < W.size() && W[k].end <= s.start) ++k;
        for (size_t j = k; j < W.size() && W[j].start < s.end; ++j) r.words.push_back(W[j]);
        got.push_back(std::move(r));
    }
    slv::text::save_json(cache / (fp + ".orphans.json"), slv::recognition::islands_to_json(got));
    std::ofstream(cache / (fp + ".stutters.json")) << "{}";
    // Written last: ready() takes this file as the sign that all inputs are complete, and without
    // it wipes the folder and starts again.
    std::ofstream(HOME / "ready") << W.size() << " words, " << got.size() << " islands\n";
}

void ready() {
    static const bool done = [] {
        if (!fs::exists(HOME / "ready")) {
            fs::remove_all(HOME);
            fs::create_directories(HOME);
            make_inputs();
        }
        // Needed in each process, also when the inputs were made earlier, and before any stage
        // runs, because the caches lie under this home.
        setenv("HOME", HOME.c_str(), 1);
        return true;
    }();
    (void)done;
}

// Linux gives ru_maxrss in kilobytes. It is the peak of the whole process so far, so after both
// benchmarks the save run's figure also covers the check run.
double peak_mb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_maxrss) / 1024.0;
}

// Runs every stage over `args`, each stage's seconds a counter.
void timed_run(benchmark::State& state, std::vector<std::string> args) {
    ready();
    args.insert(args.end(), {"--settings", SETTINGS.string()});
    for (auto _ : state) {
        slv::pipeline::Run r;
        r.args = args;
        double total = 0;
        for (const slv::pipeline::Stage& s : slv::pipeline::stages()) {
            const auto t0 = std::chrono::steady_clock::now();
            s.run(r);
            const double dt = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.counters[std::string("s_") + s.name] = dt;
            total += dt;
        }
        state.counters["s_total"] = total;
        state.counters["words"] = double(r.W.size());
        state.counters["cuts"] = double(r.ops.size());
    }
    state.counters["peak_MB"] = peak_mb();
}

void BM_CheckRun(benchmark::State& state) { timed_run(state, {REC.string(), BOOK.string(), "--plan-only"}); }

// The save run that takes the check run's recognition over; its clean copy
// and chapter files are removed afterwards.
void BM_SaveRun(benchmark::State& state) {
    const fs::path checked = HOME / "запись чистовик распознано.json";
    if (!fs::exists(checked)) return state.SkipWithError("run BM_CheckRun first");
    timed_run(state, {REC.string(), BOOK.string(), "--reuse", checked.string()});
    // The recording must survive the clean-up: the ready marker stays behind, so a later run would
    // not make it again.
    for (const auto& e : fs::directory_iterator(HOME))
        if (e.path().extension() == ".wav" && e.path() != REC) fs::remove(e.path());
}

// The check run is registered first because the save run needs its JSON file. Real time is used so
// that work on other threads counts as elapsed time.
BENCHMARK(BM_CheckRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SaveRun)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
