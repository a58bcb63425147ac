// The rebuilding of the word list from island recognitions on a ten-hour
// reading: 100,000 main-check words over 30,000 islands, with split word
// tails, short and long wordless islands and coughs among them.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "clean/islandwords.h"

namespace {

using namespace slv;
using clean::IslandRecord;
using recognition::Word;

struct Case {
    std::vector<IslandRecord> got;
    std::vector<Word> W;
};

const Case& ten_hours() {
    static const Case c = [] {
        Case c;
        std::mt19937_64 rng(7);
        auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
        const char* syllables[] = {"ма", "ло", "ри", "ка", "ту", "не", "за", "пе", "до", "ши"};
        auto made_up = [&] {
            std::string w;
            for (int k = 0, n = 1 + int(rng() % 3); k < n; ++k) w += syllables[rng() % 10];
            return w;
        };
        double at = 1;
        size_t n = 0;
        while (c.W.size() < 100000) {
            IslandRecord g{at, at, {}};
            const int words = 3 + int(n % 3);
            for (int k = 0; k < words; ++k) {
                const std::string w = made_up();
                const double s = at, e = at + uniform(0.15, 0.4);
                c.W.push_back({w, s + uniform(-0.02, 0.02), e + uniform(-0.02, 0.02)});
                g.words.push_back({w, s, e});
                at = e + uniform(0.02, 0.1);
            }
            g.v = at;
            if (n % 8 == 0) {  // the last word cut off, its tail an island of its own
                Word& last = g.words.back();
                last.text = last.text.substr(0, last.text.size() - 2);
                g.v = last.end = last.end - 0.1;
                c.W.back().end = g.v + 0.2;
                at = g.v + 0.18;
                c.got.push_back(std::move(g));
                c.got.push_back({at - 0.15, at, {}});
            } else {
                c.got.push_back(std::move(g));
            }
            at += uniform(0.2, 0.8);
            if (n % 11 == 0) {  // a short wordless island the main check heard a word in
                c.W.push_back({made_up(), at, at + 0.2});
                c.got.push_back({at, at + 0.25, {}});
                at += 0.5;
            } else if (n % 13 == 0) {  // a cough
                c.got.push_back({at, at + 0.6, {}});
                at += 1;
            }
            ++n;
        }
        return c;
    }();
    return c;
}

void BM_rebuild(benchmark::State& st) {
    const Case& c = ten_hours();
    size_t words = 0, sounds = 0;
    for (auto _ : st) {
        clean::Recovered r = clean::rebuild(c.got, c.W);
        words = r.words.size();
        sounds = r.sounds.size();
        benchmark::DoNotOptimize(r);
    }
    st.counters["islands"] = double(c.got.size());
    st.counters["main_words"] = double(c.W.size());
    st.counters["words"] = double(words);
    st.counters["sounds"] = double(sounds);
}
BENCHMARK(BM_rebuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
