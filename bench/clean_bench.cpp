// The default cut planner on a ten-hour reading: an envelope of 3.6 million
// frames and 100,000 heard words, with sentence and paragraph pauses, coughs
// between words, a retake every 200 words and the main check's own word list.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>

#include "audio/audio.h"
#include "clean/plan.h"

namespace {

using namespace slv;

// Builds a synthetic reading and times clean::plan on it. The book lists R and En run in parallel,
// one entry per book word, and H, T, M and W run in parallel, one entry per heard word.
// ten_hours() lays everything out along one cursor, counted in frames of 0.01 s, which its helpers
// move forward as they add sound. BM_plan prepares the audio and the settings outside the loop, so
// only the planning is timed.
struct Case {
    std::vector<float> db;
    align::Tokens R, H;
    std::vector<int> En;
    align::Times T;
    align::Matches M;
    std::vector<recognition::Word> W;
};

const Case& ten_hours() {
    static const Case c = [] {
        Case c;
        std::mt19937_64 rng(2024);
        auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        const char32_t* syllables[] = {U"ма", U"ло", U"ри", U"ка", U"ту", U"не", U"за", U"пе", U"до", U"ши"};
        auto made_up = [&] {
            ustr w;
            // One to three syllables from ten give 1,110 possible words, so words repeat often
            // across the book.
            for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) w += syllables[rng() % 10];
            return w;
        };
        const size_t words = 100000;
        // All frames start as silence at −70 dB, so only sounds and their tails need writing.
        c.db.assign(3600000, -70.0f);
        int64_t at = 100;
        auto island = [&](double seconds, float level) {
            const int64_t n = std::max<int64_t>(int64_t(seconds * 100), 1);
            for (int64_t i = at; i < at + n && i < int64_t(c.db.size()); ++i) c.db[size_t(i)] = level;
            at += n;
        };
        auto heard = [&](const ustr& w, double seconds, std::optional<int> m) {
            // Taken before island() moves the cursor to the word's end.
            const double start = double(at) * 0.01;
            island(seconds, -20);
            c.H.push_back(w);
            c.T.emplace_back(start, double(at) * 0.01);
            c.M.push_back(m);
            // The main check's times are shifted a little from the exact ones in T, by up to 0.02
            // s at the start and from −0.03 to +0.05 s at the end.
            c.W.push_back({to_utf8(w), start + uniform(-0.02, 0.02), double(at) * 0.01 + uniform(-0.03, 0.05)});
        };
        for (size_t i = 0; i < words; ++i) {
            const ustr w = made_up();
            // The paragraph test has to come first: word 59 also satisfies i % 12 == 11 and would
            // otherwise be marked as a sentence end.
            const int mark = i % 60 == 59 ? 2 : i % 12 == 11 ? 1 : 0;
            c.R.push_back(w);
            c.En.push_back(mark);
            if (i % 200 == 199) {  // a broken-off reading of this word first
                heard(w.substr(0, 2), 0.15, std::nullopt);
                at += int64_t(uniform(0.05, 0.4) * 100);
            }
            heard(w, uniform(0.1, 0.22), int(i));
            // The cough, at −30 dB, is louder than the voice level of −35, yet no heard word is
            // added for it.
            if (i % 37 == 5) {  // a cough between words
                at += 20;
                island(0.2, -30);
            }
            const double pause = mark == 2 ? uniform(0.8, 2.2) : mark == 1 ? uniform(0.4, 0.9)
                                           : rng() % 2 ? uniform(0.02, 0.1) : uniform(0.15, 0.3);
            // The first six frames of a pause, 0.06 s, lie between the drop and silence levels. A
            // pause of 0.02 s is two frames and so is all tail.
            const int64_t n = int64_t(pause * 100);
            for (int64_t k = at; k < at + n && k < int64_t(c.db.size()); ++k)
                c.db[size_t(k)] = k < at + 6 ? -55.0f : -70.0f;  // a short fading tail
            at += n;
        }
        // Only ever lengthens the envelope, leaving at least 200 frames after the last pause.
        c.db.resize(size_t(std::max<int64_t>(at + 200, int64_t(c.db.size()))), -70.0f);
        return c;
    }();
    return c;
}

void BM_plan(benchmark::State& st) {
    const Case& c = ten_hours();
    // These four numbers repeat the [levels] values in the settings below; change them together.
    const audio::Audio a = audio::Audio::from_db(c.db, {-35, -45, -60, 0.3});
    const Settings cfg = Settings::parse(
        "[levels]\nvoice = -35\ndrop = -45\nsilence = -60\nbreath_max = 0.3\n"
        "[pauses]\nenabled = true\ninside_max = 0.5\ninside_cut = 0.3\nsentence_min = 0.4\n"
        "sentence_max = 1.2\nsentence_cut = 0.7\nparagraph_min = 0.8\nparagraph_max = 2.0\n"
        "paragraph_cut = 1.2\nheading = 2.0\ntitle = 1.5\nchapter = 3.0\n");
    size_t cuts = 0;
    for (auto _ : st) {
        clean::Plan p = clean::plan(a, c.R, c.En, c.H, c.T, c.M, cfg, c.W);
        cuts = p.ops.size();
        benchmark::DoNotOptimize(p);
    }
    st.counters["frames"] = double(c.db.size());
    st.counters["words"] = double(c.H.size());
    st.counters["cuts"] = double(cuts);
}
BENCHMARK(BM_plan)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
