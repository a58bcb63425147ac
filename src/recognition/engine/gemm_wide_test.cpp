// The AVX-512 variant's loops (16 lanes: its tiles, packing and edges) built
// for AVX2 with fused multiply-add, each register in two halves, so that a
// processor without 512-bit registers tests them.
#define SLV_GEMM_ENTRY kernels_wide_stand_in
#define SLV_GEMM_NAME "16 lanes on AVX2+FMA"
#define SLV_GEMM_LANES 16
#define SLV_GEMM_FUSED 1
#include "recognition/engine/gemm_kernels.inc"
