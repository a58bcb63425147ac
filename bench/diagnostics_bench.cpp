// The bug pack's log tail on logs without line breaks, which must read in
// time linear in the log's size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "diagnostics/bugpack.h"

namespace {

namespace fs = std::filesystem;

void BM_TailWithoutLineBreaks(benchmark::State& state) {
    const fs::path p = fs::temp_directory_path() / ("slv-tail-bench-" + std::to_string(state.range(0)) + ".log");
    {
        std::ofstream f(p, std::ios::binary);
        const std::string mb(1 << 20, 'x');
        for (int i = 0; i < state.range(0); ++i) f << mb;
    }
    for (auto _ : state) benchmark::DoNotOptimize(slv::diagnostics::bugpack::_tail(p));
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0) << 20);
    fs::remove(p);
}
BENCHMARK(BM_TailWithoutLineBreaks)->Arg(25)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
