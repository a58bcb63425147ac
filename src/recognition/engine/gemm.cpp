#include "recognition/engine/gemm.h"

#include <cmath>

#include <omp.h>

namespace slv::recognition::engine::gemm {

bool fused() {
    __builtin_cpu_init();
    static const bool has = __builtin_cpu_supports("fma");
    return has;
}

void sgemm_reference(bool fuse, bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda,
                     const float* B, int64_t ldb, const float* bias, float* C, int64_t ldc) {
    for (int64_t i = 0; i < M; ++i)
        for (int64_t j = 0; j < N; ++j) {
            float acc = bias ? bias[j] : 0.0f;
            for (int64_t k = 0; k < K; ++k) {
                const float a = A[i * lda + k], b = trans_b ? B[j * ldb + k] : B[k * ldb + j];
                if (fuse) {
                    acc = std::fmaf(a, b, acc);
                } else {
                    // kept apart: no contraction into one instruction
                    volatile float p = a * b;
                    acc = acc + p;
                }
            }
            C[i * ldc + j] = acc;
        }
}

void sgemm(bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
           const float* bias, float* C, int64_t ldc) {
    if (M <= 0 || N <= 0) return;
    const bool fuse = fused();
    if (omp_in_parallel()) {
        sgemm_reference(fuse, trans_b, M, N, K, A, lda, B, ldb, bias, C, ldc);
        return;
    }
#pragma omp parallel for schedule(dynamic, 1)
    for (int64_t i = 0; i < M; ++i)
        sgemm_reference(fuse, trans_b, 1, N, K, A + i * lda, lda, B, ldb, bias, C + i * ldc, ldc);
}

}  // namespace slv::recognition::engine::gemm
