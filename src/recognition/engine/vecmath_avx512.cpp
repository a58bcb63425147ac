// The element-wise loops built for AVX-512 (the build gives -mavx512f).
#define SLV_VEC_ENTRY kernels_avx512
#define SLV_VEC_NAME "AVX-512"
#define SLV_VEC_LANES 16
#include "recognition/engine/vecmath_kernels.inc"
