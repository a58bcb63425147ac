// The element-wise loops built for every x86-64 processor.
#define SLV_VEC_ENTRY kernels_baseline
#define SLV_VEC_NAME "x86-64"
#define SLV_VEC_LANES 4
#include "recognition/engine/vecmath_kernels.inc"
