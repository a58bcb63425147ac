// Judging on the ten-hour case: a 100,000-token book read once, 2% of the
// heard tokens unmatched, both recognisers' token lists of the same size.
// Every function is measured per call; a run makes one call per disputed
// place (a few thousand at most).
#include <benchmark/benchmark.h>

#include <string>

#include "report/report.h"
#include "report/testing.h"

namespace {

using namespace slv;
using namespace slv::report;

// Built on the first call and kept for the whole process, so every benchmark here reads the same
// data. Each calls it before its timed loop, which keeps the building out of the figures.
const test_util::State& ten_hours() {
    static const test_util::State s = [] {
        test_util::State s;
        const int n = 100000;
        for (int i = 0; i < n; ++i) {
            // The vocabulary repeats every 5000 tokens, so each word occurs 20 times and a lookup
            // by word alone is ambiguous.
            ustr w = U("слово") + U(std::to_string(i % 5000));
            s.R.push_back(w);
            // Every eleventh token, from index 10, has a comma in O that R lacks.
            s.O.push_back(i % 11 == 10 ? w + U"," : w);
            s.En.push_back(i % 12 == 11 ? 1 : 0);
        }
        for (int j = 0; j < n; ++j) {
            double t = j * 0.36;
            // Indexes 7, 57, 107 and so on are heard with -1, 2000 in all. Each token lasts 0.3 s
            // and the next starts 0.06 s after it ends.
            s.hear(j % 50 == 7 ? -1 : j, t, t + 0.3);
            s.WT.emplace_back(s.R[j], t);
            s.W0.emplace_back(s.R[j], t);
        }
        // 100000 x 0.36 = 36000 s.
        s.dur = n * 0.36;
        return s;
    }();
    return s;
}

void BM_sentence(benchmark::State& st) {
    View v = ten_hours().view();
    double t = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(sentence(v, t, U"слово17"));
        // Moves to another place on each call, so the time is not that of one spot.
        t = t > 30000 ? 0 : t + 977.3;
    }
}
BENCHMARK(BM_sentence)->Unit(benchmark::kMicrosecond);

void BM_gone_sentence(benchmark::State& st) {
    View v = ten_hours().view();
    int r = 5;
    for (auto _ : st) {
        benchmark::DoNotOptimize(gone_sentence(v, r * 0.36, {r, r + 1}));
        // r stays below 92712, so r + 1 is still a valid token.
        r = r > 90000 ? 5 : r + 2711;
    }
}
BENCHMARK(BM_gone_sentence)->Unit(benchmark::kMicrosecond);

void BM_line_at(benchmark::State& st) {
    View v = ten_hours().view();
    double t = 0;
    for (auto _ : st) {
        benchmark::DoNotOptimize(line_at(v, t, U"слово3"));
        t = t > 30000 ? 0 : t + 977.3;
    }
}
BENCHMARK(BM_line_at)->Unit(benchmark::kMicrosecond);

void BM_book_ok_unheard(benchmark::State& st) {
    View v = ten_hours().view();
    // Every word of the book starts with "слово", so this one occurs nowhere.
    for (auto _ : st) benchmark::DoNotOptimize(book_ok(v, U"нет", 100.0));
}
BENCHMARK(BM_book_ok_unheard)->Unit(benchmark::kMicrosecond);

void BM_heard_in_context(benchmark::State& st) {
    const test_util::State& s = ten_hours();
    View v = s.view();
    for (auto _ : st) benchmark::DoNotOptimize(heard_in_context(v, s.R, 7, 7, 20000.0));
}
BENCHMARK(BM_heard_in_context)->Unit(benchmark::kMicrosecond);

void BM_hole(benchmark::State& st) {
    View v = ten_hours().view();
    // Falls inside token 55555, which runs from 19999.8 to 20000.1 s and is a matched one.
    for (auto _ : st) benchmark::DoNotOptimize(hole(v, 20000.0));
}
BENCHMARK(BM_hole)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
