// The product's variants against its definition bit for bit, over the
// shapes the encoder and the attention use and the edges of the tiles, and
// the property the stacking of inputs relies on: a row's result does not
// depend on the rows beside it or on the threads.
#include "recognition/engine/gemm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

namespace slv::recognition::engine::gemm {

const Kernels& kernels_wide_stand_in();

namespace {

std::vector<const Kernels*> runnable() {
    std::vector<const Kernels*> v;
    for (Isa i : {Isa::Sse2, Isa::Avx, Isa::Avx2Fma, Isa::Avx512})
        if (const Kernels* k = kernels_for(i)) v.push_back(k);
    if (kernels_for(Isa::Avx2Fma)) v.push_back(&kernels_wide_stand_in());
    return v;
}

// Values of mixed sign and magnitude, so that every rounding shows.
std::vector<float> values(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<int> e(-6, 6);
    std::vector<float> v(n);
    for (float& x : v) x = std::ldexp(u(gen), e(gen));
    return v;
}

uint32_t bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

// A bit pattern no product gives here, in C around the view.
const float Sentinel = [] {
    const uint32_t b = 0x7fc0dead;
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}();

struct Shape {
    const char* what;
    int64_t M, N, K;
    bool trans_b, bias;
    // row strides past the minimum (views into wider matrices)
    int64_t pad_a, pad_b, pad_c;
};

struct Operands {
    int64_t lda, ldb, ldc;
    std::vector<float> A, B, bias;
    Operands(const Shape& s) {
        lda = s.K + s.pad_a;
        ldb = (s.trans_b ? s.K : s.N) + s.pad_b;
        ldc = s.N + s.pad_c;
        A = values(size_t(s.M * lda), 1);
        B = values(size_t((s.trans_b ? s.N : s.K) * ldb), 2);
        if (s.bias) bias = values(size_t(s.N), 3);
    }
    const float* b() const { return bias.empty() ? nullptr : bias.data(); }
};

std::vector<float> definition(const Shape& s, const Operands& o, bool fuse) {
    std::vector<float> want(size_t(s.M * s.N));
    sgemm_reference(fuse, s.trans_b, s.M, s.N, s.K, o.A.data(), o.lda, o.B.data(), o.ldb, o.b(), want.data(), s.N);
    return want;
}

// Every element of C against `want` ([M, N]), and C outside the view left as it was.
void expect_same(const Shape& s, const std::vector<float>& C, int64_t ldc, const std::vector<float>& want) {
    int64_t wrong = 0, outside = 0;
    for (int64_t i = 0; i < int64_t(C.size()) / ldc; ++i)
        for (int64_t j = 0; j < ldc; ++j) {
            const float got = C[size_t(i * ldc + j)];
            if (i < s.M && j < s.N) {
                if (bits(got) != bits(want[size_t(i * s.N + j)]) && wrong++ == 0)
                    ADD_FAILURE() << "first difference at row " << i << ", column " << j << ": " << got << " against "
                                  << want[size_t(i * s.N + j)];
            } else if (bits(got) != bits(Sentinel)) {
                ++outside;
            }
        }
    EXPECT_EQ(wrong, 0) << "elements differ";
    EXPECT_EQ(outside, 0) << "elements outside the view written";
}

const Shape kShapes[] = {
    {"one by one", 1, 1, 1, true, false, 0, 0, 0},
    {"one row", 1, 37, 5, false, true, 0, 0, 0},
    {"one column", 11, 1, 19, true, true, 0, 0, 0},
    {"no k: the bias", 3, 5, 0, true, true, 0, 0, 0},
    // the tiles are 4, 6 or 8 rows by 8, 16, 24 or 48 columns; k blocks of 384
    {"rows around the tiles", 9, 24, 7, true, false, 0, 0, 0},
    {"rows around the tiles, B not transposed", 7, 16, 9, false, false, 0, 0, 0},
    {"one row short of the tiles", 5, 47, 6, true, true, 0, 0, 0},
    {"columns around the tiles", 4, 49, 11, true, true, 0, 0, 0},
    {"columns just short", 8, 23, 12, false, true, 0, 0, 0},
    {"columns just over", 3, 25, 13, false, true, 0, 0, 0},
    {"k around the block", 6, 17, 385, true, true, 0, 0, 0},
    {"k over three blocks", 8, 48, 769, false, false, 0, 0, 0},
    {"strided views", 20, 45, 70, true, true, 3, 5, 7},
    {"strided, B not transposed", 20, 45, 70, false, false, 1, 9, 2},
    {"rows over several chunks", 500, 40, 300, true, true, 0, 0, 0},
    {"feed-forward in", 3, 3072, 768, true, true, 0, 0, 0},
    {"feed-forward out", 4, 768, 3072, true, true, 0, 0, 0},
    {"q, k, v, out: a short island", 25, 768, 768, true, true, 0, 0, 0},
    {"pointwise convolution", 5, 1536, 768, true, true, 0, 0, 0},
    // one head of 48 of 768 columns
    {"head scores", 100, 100, 48, true, false, 720, 720, 0},
    {"head positions", 100, 199, 48, true, false, 720, 720, 0},
    {"head values", 100, 48, 100, false, false, 0, 720, 720},
};

TEST(Gemm, VariantsGiveTheDefinitionsBits) {
    const std::vector<const Kernels*> ks = runnable();
    ASSERT_FALSE(ks.empty());
    for (const Shape& s : kShapes) {
        const Operands o(s);
        const std::vector<float> want[2] = {definition(s, o, false), definition(s, o, true)};
        for (const Kernels* k : ks)
            for (int threads : {1, 3}) {
                SCOPED_TRACE(std::string(s.what) + ", " + k->name + ", " + std::to_string(threads) + " threads");
                std::vector<float> C(size_t((s.M + 2) * o.ldc), Sentinel);
                sgemm_with(*k, threads, s.trans_b, s.M, s.N, s.K, o.A.data(), o.lda, o.B.data(), o.ldb, o.b(),
                           C.data(), o.ldc);
                expect_same(s, C, o.ldc, want[k->fused]);
            }
    }
}

TEST(Gemm, TheTwoChainsDifferAndSgemmGivesTheProcessorsOne) {
    const Shape s{"q, k, v, out", 25, 768, 768, true, true, 0, 0, 0};
    const Operands o(s);
    const std::vector<float> want[2] = {definition(s, o, false), definition(s, o, true)};
    // otherwise the table above could not tell them apart
    EXPECT_NE(want[0], want[1]);
    std::vector<float> C(size_t((s.M + 2) * o.ldc), Sentinel);
    sgemm(true, s.M, s.N, s.K, o.A.data(), o.lda, o.B.data(), o.ldb, o.b(), C.data(), o.ldc);
    expect_same(s, C, o.ldc, want[fused()]);
    // inside a parallel region each call runs alone
    std::vector<std::vector<float>> Cs(4, std::vector<float>(size_t((s.M + 2) * o.ldc), Sentinel));
#pragma omp parallel for num_threads(4)
    for (int t = 0; t < 4; ++t)
        sgemm(true, s.M, s.N, s.K, o.A.data(), o.lda, o.B.data(), o.ldb, o.b(), Cs[size_t(t)].data(), o.ldc);
    for (const std::vector<float>& c : Cs) expect_same(s, c, o.ldc, want[fused()]);
}

// Each row of a stack of inputs gets exactly what it gets multiplied alone.
TEST(Gemm, ARowAloneEqualsTheSameRowInAStack) {
    const int64_t M = 613, N = 768, K = 768;
    const std::vector<float> A = values(size_t(M * K), 4), W = values(size_t(N * K), 5), b = values(size_t(N), 6);
    for (const Kernels* k : runnable()) {
        SCOPED_TRACE(k->name);
        std::vector<float> stack(size_t(M * N));
        sgemm_with(*k, 3, true, M, N, K, A.data(), K, W.data(), K, b.data(), stack.data(), N);
        for (int64_t i : {int64_t(0), int64_t(5), int64_t(250), M - 1}) {
            std::vector<float> alone(static_cast<size_t>(N));
            sgemm_with(*k, 1, true, 1, N, K, A.data() + i * K, K, W.data(), K, b.data(), alone.data(), N);
            EXPECT_EQ(0, std::memcmp(alone.data(), stack.data() + i * N, size_t(N) * sizeof(float))) << "row " << i;
        }
    }
}

}  // namespace
}  // namespace slv::recognition::engine::gemm
