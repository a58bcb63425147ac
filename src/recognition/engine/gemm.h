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
// null. Runs on the calling thread's OpenMP team, alone when called inside a
// parallel region.
void sgemm(bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
           const float* bias, float* C, int64_t ldc);

// Whether this processor fuses the multiply-adds (the chains' bits differ
// between processors that do and those that do not).
bool fused();

// The definition of the result, one element at a time, for the tests.
void sgemm_reference(bool fused, bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda,
                     const float* B, int64_t ldb, const float* bias, float* C, int64_t ldc);

}  // namespace slv::recognition::engine::gemm
