// The element-wise loops built for AVX2 (the build gives -mavx2).
#define SLV_VEC_ENTRY kernels_avx2
#define SLV_VEC_NAME "AVX2"
#define SLV_VEC_LANES 8
#include "recognition/engine/vecmath_kernels.inc"
