// The retake steps on the ten-hour case: a 100,000-token reading with 2%
// misreadings and a retake every 200 words, every book word held by its first
// reading (the steps' worst case: every retake is still to be resolved).
// dubs_win gets a map with every second reading recorded anew, so it aligns
// the whole recording stretch by stretch.
#include <benchmark/benchmark.h>

#include "align/retakes.h"
#include "align/testing.h"

namespace {

using namespace slv;
using namespace slv::align;

struct Case {
    testing::Book book;
    testing::Recording rec;
    Matches first;  // every book word given to its first reading
    Segs segs;      // every second reading and 15 words after it recorded anew
};

const Case& ten_hours() {
    static const Case c = [] {
        Case c;
        testing::Rng rng(2024);
        c.book = testing::make_book({.tokens = 110000, .vocab = 40000}, rng);
        c.rec = testing::read_book(c.book, {.misread = 0.02, .retake_every = 200}, rng);
        c.first.resize(c.rec.H.size());
        std::vector<bool> given(c.book.R.size(), false);
        int prev = -1;
        double at = 0;
        for (size_t h = 0; h < c.rec.H.size(); ++h) {
            int r = c.rec.reads[h];
            if (r < 0) continue;
            if (!given[size_t(r)]) c.first[h] = r;
            given[size_t(r)] = true;
            if (r < prev) {  // a retake goes back two words or more; a split word repeats its index
                size_t e = std::min(h + 15, c.rec.T.size() - 1);
                double b = c.rec.T[h].first - 0.05, end = c.rec.T[e].second + 0.05;
                if (b > at) {
                    c.segs.push_back({at, b - at, at});
                    c.segs.push_back({b, end - b, -1});
                    at = end;
                }
            }
            prev = r;
        }
        return c;
    }();
    return c;
}

template <class Step>
void run(benchmark::State& st, Step step) {
    const Case& c = ten_hours();
    for (auto _ : st) {
        st.PauseTiming();
        Matches M = c.first;
        st.ResumeTiming();
        step(c, M);
        benchmark::DoNotOptimize(M.data());
    }
    st.counters["heard"] = static_cast<double>(c.rec.H.size());
}

void BM_shift_v2(benchmark::State& st) {
    run(st, [](const Case& c, Matches& M) { shift_v2(c.rec.H, M); });
}
void BM_fix_takes(benchmark::State& st) {
    run(st, [](const Case& c, Matches& M) { fix_takes(c.book.R, c.rec.H, M, c.rec.T); });
}
void BM_last_take_wins(benchmark::State& st) {
    run(st, [](const Case& c, Matches& M) { last_take_wins(c.book.R, c.rec.H, c.rec.T, M); });
}
void BM_lone_words(benchmark::State& st) {
    run(st, [](const Case& c, Matches& M) { lone_words(c.book.R, c.rec.H, c.rec.T, M); });
}
void BM_dubs_win(benchmark::State& st) {
    run(st, [](const Case& c, Matches& M) { dubs_win(c.book.R, c.book.En, c.rec.H, c.rec.T, M, c.segs); });
    st.counters["new_pieces"] = static_cast<double>(ten_hours().segs.size() / 2);
}
BENCHMARK(BM_shift_v2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_fix_takes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_last_take_wins)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_lone_words)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dubs_win)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
