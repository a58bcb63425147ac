// The product's inner loops for AVX-512 (the build gives -mavx512f).
#define SLV_GEMM_ENTRY kernels_avx512
#define SLV_GEMM_NAME "AVX-512"
#define SLV_GEMM_LANES 16
#define SLV_GEMM_FUSED 1
#include "recognition/engine/gemm_kernels.inc"
