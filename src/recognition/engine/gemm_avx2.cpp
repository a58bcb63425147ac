// The product's inner loops for AVX2 with fused multiply-add (the build
// gives -mavx2 -mfma), and the definition's fused chain for the tests.
#define SLV_GEMM_ENTRY kernels_avx2_fma
#define SLV_GEMM_NAME "AVX2+FMA"
#define SLV_GEMM_LANES 8
#define SLV_GEMM_FUSED 1
#include "recognition/engine/gemm_kernels.inc"

namespace slv::recognition::engine::gemm {

// The instruction itself: the C library's fmaf need not round once (mingw's).
float fused_chain(const float* a, int64_t sa, const float* b, int64_t sb, int64_t n, float acc) {
    for (int64_t k = 0; k < n; ++k) acc = __builtin_fmaf(a[k * sa], b[k * sb], acc);
    return acc;
}

}  // namespace slv::recognition::engine::gemm
