// The product's inner loops for AVX without fused multiply-add (the build
// gives -mavx).
#define SLV_GEMM_ENTRY kernels_avx
#define SLV_GEMM_NAME "AVX"
#define SLV_GEMM_LANES 8
#define SLV_GEMM_FUSED 0
#include "recognition/engine/gemm_kernels.inc"
