// The fingerprint of a long recording: one full read of 1 GB in blocks, then
// the memo for every later call on the unchanged file.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "recognition/recognize.h"

namespace fs = std::filesystem;

namespace {

const fs::path& big_file() {
    static const fs::path p = [] {
        fs::path f = fs::temp_directory_path() / "slv-bench-fingerprint.bin";
        if (!fs::exists(f) || fs::file_size(f) != (1u << 30)) {
            std::ofstream o(f, std::ios::binary | std::ios::trunc);
            std::vector<char> block(1 << 20);
            for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
            for (int i = 0; i < 1024; ++i) o.write(block.data(), std::streamsize(block.size()));
        }
        return f;
    }();
    return p;
}

void BM_Fingerprint1GB(benchmark::State& state) {
    const fs::path& f = big_file();
    auto t = fs::last_write_time(f);
    for (auto _ : state) {
        // A new modification time is a new memo key: the file is read again.
        state.PauseTiming();
        t += std::chrono::seconds(1);
        fs::last_write_time(f, t);
        state.ResumeTiming();
        benchmark::DoNotOptimize(slv::recognition::fingerprint(f));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * (int64_t(1) << 30));
}
BENCHMARK(BM_Fingerprint1GB)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FingerprintMemo(benchmark::State& state) {
    const fs::path& f = big_file();
    slv::recognition::fingerprint(f);
    for (auto _ : state) benchmark::DoNotOptimize(slv::recognition::fingerprint(f));
}
BENCHMARK(BM_FingerprintMemo)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
