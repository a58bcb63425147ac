#pragma once
// The engine's element-wise loops (exp, sigmoid, tanh and what is made of
// them, softmax, layer norm, the depthwise convolution) in one source built
// three times: for the baseline x86-64, for AVX2 and for AVX-512, the best
// the processor runs picked once at run time. Every variant works at its
// register's width with the same operations on each value, sums a row in
// 16 lanes added in one order, and fuses no multiply-add, so all three give
// the same bits, on Linux and on Windows, and neither the C library's expf
// nor the baseline build sets the speed.
//
// This header is included by the variant sources, which are compiled for
// other processors: it must declare, never define, anything callable.
#include <cstdint>

namespace slv::recognition::engine::vec {

enum class Isa { Baseline, Avx2, Avx512 };

struct Kernels {
    const char* name;
    void (*exp)(const float* x, float* y, int64_t n);
    void (*sigmoid)(const float* x, float* y, int64_t n);
    void (*tanh)(const float* x, float* y, int64_t n);
    // x ← x · sigmoid(x)
    void (*silu)(float* x, int64_t n);
    // y ← a · sigmoid(b)
    void (*glu)(const float* a, const float* b, float* y, int64_t n);
    // One row in place: softmax(x · scale).
    void (*softmax)(float* x, int64_t n, float scale);
    // One row of D values: (x - mean) / sqrt(var + 1e-5) · w + b.
    void (*layer_norm)(const float* x, float* y, int64_t D, const float* w, const float* b);
    // Rows t0 … t1-1 of the depthwise convolution over time of y [T, D]
    // with taps wt [K, D] (time first) centred, and bias b.
    void (*depthwise)(const float* y, int64_t T, int64_t D, const float* wt, int64_t K, const float* b, float* out,
                      int64_t t0, int64_t t1);
};

// The variant for `isa`, or null when this processor cannot run it.
const Kernels* kernels_for(Isa isa);
// The fastest variant this processor runs.
const Kernels& kernels();

// One per variant source.
const Kernels& kernels_baseline();
const Kernels& kernels_avx2();
const Kernels& kernels_avx512();

}  // namespace slv::recognition::engine::vec
