// Alignment on the ten-hour case: a 120,000-token book and a 100,000-token
// reading of it with 2% misreadings, a retake every 200 words and some
// skipped sentences. select_range and align are measured apart; run one of
// them alone (--benchmark_filter) under /usr/bin/time -v for its peak memory.
#include <benchmark/benchmark.h>

#include "align/align.h"
#include "align/testing.h"
#include "text/similarity.h"

namespace {

using namespace slv;
using namespace slv::align;

struct Case {
    testing::Book book;
    testing::Recording rec;
    Range range;
    std::vector<bool> op;
};

const Case& ten_hours() {
    static const Case c = [] {
        Case c;
        testing::Rng rng(2024);
        c.book = testing::make_book({.tokens = 120000, .vocab = 40000}, rng);
        // Read from the first sentence until the reading holds 100,000 tokens.
        testing::ReadOptions o{.misread = 0.02, .retake_every = 200, .skip_sentence = 0.01};
        size_t lo = 1, hi = c.book.sentence.size();
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            o.to = mid;
            testing::Rng r(7);
            if (testing::read_book(c.book, o, r).H.size() < 100000) lo = mid + 1;
            else hi = mid;
        }
        o.to = lo;
        testing::Rng r(7);
        c.rec = testing::read_book(c.book, o, r);
        c.range = select_range(c.book.R, c.book.En, c.rec.H);
        c.op.assign(c.book.Op.begin() + static_cast<long>(c.range.a),
                    c.book.Op.begin() + static_cast<long>(c.range.a + c.range.R.size()));
        return c;
    }();
    return c;
}

void BM_select_range(benchmark::State& st) {
    const Case& c = ten_hours();
    for (auto _ : st) {
        Range r = select_range(c.book.R, c.book.En, c.rec.H);
        benchmark::DoNotOptimize(r.a);
    }
    st.counters["book"] = static_cast<double>(c.book.R.size());
    st.counters["heard"] = static_cast<double>(c.rec.H.size());
    st.counters["range"] = static_cast<double>(c.range.R.size());
}
BENCHMARK(BM_select_range)->Unit(benchmark::kSecond)->Iterations(1);

void BM_align(benchmark::State& st) {
    const Case& c = ten_hours();
    size_t mapped = 0;
    for (auto _ : st) {
        Alignment al = slv::align::align(c.range.R, c.rec.H, &c.rec.T, &c.op);
        mapped = 0;
        for (const auto& m : al.M) mapped += m.has_value();
    }
    st.counters["pieces"] = static_cast<double>(_pieces(c.range.R, c.rec.H, &c.rec.T).size() - 1);
    st.counters["mapped"] = static_cast<double>(mapped);
}
BENCHMARK(BM_align)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
