#pragma once
// The engine's matrix products: C = bias + A · op(B), in our own code.
// Every element of C is one chain of multiply-adds over k = 0 … K-1 in
// order, starting from its bias (or zero), fused where the processor has
// fused multiply-add. So an element's bits depend on its row of A and its
// column of op(B) alone: not on how many rows are multiplied at once, where
// its row falls among them, how the work is split between threads, or on
// the vector width. That lets several inputs be heard in one product and
// each still get exactly what it gets alone.
#include <cstdint>

namespace slv::recognition::engine::gemm {

// B as stored: Trans, [N, K] by rows (a weight matrix, the keys); NoTrans,
// [K, N] by rows (the values). Row strides lda, ldb, ldc; bias: N values or
// null. Runs on the engine's team (team.h) of the calling thread's size,
// alone when called inside one of its loops or an OpenMP parallel region.
void sgemm(bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
           const float* bias, float* C, int64_t ldc);

// Whether this processor fuses the multiply-adds (the chains' bits differ
// between processors that do and those that do not).
bool fused();

// The definition of the result, one element at a time, for the tests.
void sgemm_reference(bool fused, bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda,
                     const float* B, int64_t ldb, const float* bias, float* C, int64_t ldc);

// The inner loops, one source (gemm_kernels.inc) built for each instruction
// set. The product is cut into tiles of mr rows by nr columns; B is packed
// into panels of nr columns by up to kc rows of k (zero past column N), and
// each panel's product is a chain per element that starts from zero, the
// bias or the partial C and goes on in k order, so the chain crosses the
// panels' k blocks unbroken.
//
// This header is included by the variant sources, which are compiled for
// other processors: it must declare, never define, anything callable.
enum class Isa { Sse2, Avx, Avx2Fma, Avx512 };

struct Kernels {
    const char* name;
    bool fused;
    int mr, nr;
    // Rows of A a thread takes at a time (they stay in its second-level cache).
    int mc;
    // Panel of columns j0 … j0+n-1 (n ≤ nr) and k0 … k0+kc-1 into dst [kc, nr].
    void (*pack)(bool trans_b, const float* B, int64_t ldb, int64_t k0, int64_t kc, int64_t j0, int64_t n, float* dst);
    // C[m, n] of one panel (n ≤ nr) from rows of A that start at its k0; the
    // chains start from zero (start 0), from bias[0 … n-1] (1) or go on from
    // C (2).
    void (*panel)(const float* A, int64_t lda, int64_t m, const float* packed, int64_t kc, int64_t n, int start,
                  const float* bias, float* C, int64_t ldc);
};

// The variant for `isa`, or null when this processor cannot run it.
const Kernels* kernels_for(Isa isa);
// The fastest variant this processor runs: what sgemm uses.
const Kernels& kernels();
// sgemm with the given variant on at most `threads` threads of a new team
// (1: on the calling thread alone).
void sgemm_with(const Kernels& k, int threads, bool trans_b, int64_t M, int64_t N, int64_t K, const float* A,
                int64_t lda, const float* B, int64_t ldb, const float* bias, float* C, int64_t ldc);

// One per variant source.
const Kernels& kernels_sse2();
const Kernels& kernels_avx();
const Kernels& kernels_avx2_fma();
const Kernels& kernels_avx512();
// One fused multiply-add chain, compiled for processors that have the instruction.
float fused_chain(const float* a, int64_t sa, const float* b, int64_t sb, int64_t n, float acc);

}  // namespace slv::recognition::engine::gemm
