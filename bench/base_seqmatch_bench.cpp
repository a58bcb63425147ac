// The sequence matcher on a book-sized token list against a recording-sized one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/seqmatch.h"

namespace {

using slv::seqmatch::SequenceMatcher;

// Zipf-like word ids over a 50,000-word vocabulary (id 0 the most frequent).
std::vector<int> zipf_tokens(size_t n, std::mt19937& rng) {
    const int vocab = 50000;
    std::vector<double> w(vocab);
    for (int k = 0; k < vocab; ++k) w[k] = 1.0 / std::pow(k + 1, 1.05);
    std::discrete_distribution<int> pick(w.begin(), w.end());
    std::vector<int> out(n);
    for (auto& t : out) t = pick(rng);
    return out;
}

struct Data {
    std::vector<int> book, recording;
};

// A 300,000-token book; the recording reads 100,000 tokens of it with
// misheard words, dropped and inserted words and retakes.
const Data& data() {
    static const Data d = [] {
        std::mt19937 rng(7);
        Data d;
        d.book = zipf_tokens(300000, rng);
        std::vector<int> noise = zipf_tokens(20000, rng);
        std::uniform_int_distribution<int> roll(0, 999);
        size_t i = 50000, ni = 0;
        while (d.recording.size() < 100000) {
            int r = roll(rng);
            if (r < 40) {  // misheard
                d.recording.push_back(noise[ni++ % noise.size()]);
                ++i;
            } else if (r < 55) {  // dropped
                ++i;
            } else if (r < 70) {  // inserted
                d.recording.push_back(noise[ni++ % noise.size()]);
            } else if (r < 73 && i > 20) {  // retake: read the last words again
                i -= 5 + roll(rng) % 15;
            } else {
                d.recording.push_back(d.book[i++]);
            }
        }
        return d;
    }();
    return d;
}

void BM_MatchingBlocks(benchmark::State& state) {
    const Data& d = data();
    bool autojunk = state.range(0) != 0;
    size_t blocks = 0;
    for (auto _ : state) {
        SequenceMatcher m(d.recording, d.book, autojunk);
        blocks = m.get_matching_blocks().size();
        benchmark::DoNotOptimize(blocks);
    }
    state.counters["blocks"] = static_cast<double>(blocks);
}
BENCHMARK(BM_MatchingBlocks)->Arg(1)->Arg(0)->ArgName("autojunk")->Unit(benchmark::kMillisecond);

// Many short comparisons, as the similarity of two words.
void BM_WordRatio(benchmark::State& state) {
    const std::u32string a = U"перевернувшийся", b = U"перевёрнутый";
    for (auto _ : state) benchmark::DoNotOptimize(slv::seqmatch::ratio(a, b));
}
BENCHMARK(BM_WordRatio);

}  // namespace

BENCHMARK_MAIN();
