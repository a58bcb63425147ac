// The update side's own work: the signature check of a manifest and the plan
// of a package with many entries.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "online/ed25519.h"
#include "online/update.h"

namespace {

// Turns each pair of digits into one byte, so "d75a" gives D7 5A. An odd last digit is dropped,
// and a pair that does not start with a hex digit makes stoi throw.
std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(char(std::stoi(h.substr(i, 2), nullptr, 16)));
    return out;
}

// RFC 8032, TEST 1.
const std::string PUB = unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
// Signs the empty message, which is why BM_Verify passes "" with it.
const std::string SIG = unhex(
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");

void BM_Verify(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(slv::online::ed::verify(PUB, "", SIG));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond);

// The names are built before timing starts and spread over 50 folders: entry 51 is
// code/lib/part1/file51.dll.
void BM_TargetsOf5000Entries(benchmark::State& state) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("code/lib/part" + std::to_string(i % 50) + "/file" + std::to_string(i) + ".dll");
    for (auto _ : state) benchmark::DoNotOptimize(slv::online::update::_targets(names, "/reaper"));
}
BENCHMARK(BM_TargetsOf5000Entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
