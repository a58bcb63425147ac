// The product's inner loops for every x86-64 processor: multiply, then add.
#define SLV_GEMM_ENTRY kernels_sse2
#define SLV_GEMM_NAME "x86-64"
#define SLV_GEMM_LANES 4
#define SLV_GEMM_FUSED 0
#include "recognition/engine/gemm_kernels.inc"
