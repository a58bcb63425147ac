// The engine's matrix product against OpenBLAS's at the encoder's and the
// attention's shapes, in floating-point operations per second of wall time.
// Time with OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE unset, as a narrator's
// machine has them, so that OpenBLAS picks its kernels for the processor.
#include <benchmark/benchmark.h>

#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "recognition/engine/gemm.h"

namespace {

using namespace slv::recognition::engine;

std::vector<float> values(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = u(gen);
    return v;
}

// Arguments: ours (1) or OpenBLAS (0), M, N, K, B transposed, threads.
void BM_Sgemm(benchmark::State& state) {
    const bool ours = state.range(0) != 0, trans = state.range(4) != 0;
    const int64_t M = state.range(1), N = state.range(2), K = state.range(3);
    const int threads = int(state.range(5));
    const std::vector<float> A = values(size_t(M * K), 1), B = values(size_t(N * K), 2), bias = values(size_t(N), 3);
    std::vector<float> C(size_t(M * N));
    omp_set_num_threads(threads);
    openblas_set_num_threads(threads);
    const int64_t ldb = trans ? K : N;
    for (auto _ : state) {
        if (ours) {
            gemm::sgemm(trans, M, N, K, A.data(), K, B.data(), ldb, trans ? bias.data() : nullptr, C.data(), N);
        } else {
            // the engine's form before: the bias copied in, then C += A·op(B)
            if (trans)
                for (int64_t i = 0; i < M; ++i) std::copy(bias.begin(), bias.end(), C.begin() + i * N);
            cblas_sgemm(CblasRowMajor, CblasNoTrans, trans ? CblasTrans : CblasNoTrans, int(M), int(N), int(K), 1.0f,
                        A.data(), int(K), B.data(), int(ldb), trans ? 1.0f : 0.0f, C.data(), int(N));
        }
        benchmark::DoNotOptimize(C.data());
        benchmark::ClobberMemory();
    }
    state.counters["GFLOPS"] = benchmark::Counter(2.0 * double(M * N * K) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(ours ? std::string("ours ") + gemm::kernels().name : "OpenBLAS");
}

// Each shape by both, one after the other.
void shapes(benchmark::internal::Benchmark* b) {
    for (int threads : {1, 4}) {
        for (int64_t M : {500, 5000})
            for (auto [N, K] : {std::pair<int64_t, int64_t>{3072, 768}, {768, 3072}, {768, 768}, {1536, 768}})
                for (int ours : {0, 1}) b->Args({ours, M, N, K, 1, threads});
        // one head: scores q·kᵀ and values scores·v
        for (int ours : {0, 1}) b->Args({ours, 500, 500, 48, 1, threads});
        for (int ours : {0, 1}) b->Args({ours, 500, 48, 500, 0, threads});
    }
}

BENCHMARK(BM_Sgemm)->ArgNames({"ours", "M", "N", "K", "trans", "thr"})->Apply(shapes)->UseRealTime()->MinTime(0.3);

}  // namespace

BENCHMARK_MAIN();
