// The element-wise loops against double-precision references, and the
// variants for each instruction set against each other (those this
// processor runs): they must agree bit for bit.
#include "recognition/engine/vecmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace slv::recognition::engine::vec {
namespace {

// The baseline always comes first and the widest runnable variant last. VariantsGiveTheSameBits
// relies on both ends of this order: ks[0] is its reference and ks.back() is what kernels() must
// have picked.
std::vector<const Kernels*> runnable() {
    std::vector<const Kernels*> v;
    for (Isa i : {Isa::Baseline, Isa::Avx2, Isa::Avx512})
        if (const Kernels* k = kernels_for(i)) v.push_back(k);
    return v;
}

// Distance in units in the last place of the float result.
double ulps(float got, double want) {
    // 1e9 stands for a plain mismatch, far above every limit used here. A NaN is matched only by a
    // NaN.
    if (std::isnan(want)) return std::isnan(got) ? 0 : 1e9;
    // Narrowing `want` to float lets an overflow count as correct: exp(88.73) is finite as a
    // double, about 3.43e38, but beyond the largest float, so the expected result is infinity.
    if (std::isinf(want) || std::isinf(got)) return float(want) == got ? 0 : 1e9;
    // The unit is the gap from the rounded reference to the next float up, about 1.19e-7 at 1.0.
    // The distance is taken from the unrounded double, so even a perfectly rounded result can be
    // half a unit away.
    const double unit = std::max(double(std::numeric_limits<float>::denorm_min()),
                                 std::abs(double(std::nextafter(float(want), INFINITY)) - double(float(want))));
    return std::abs(double(got) - want) / unit;
}

std::vector<float> sweep(float lo, float hi, int n) {
    std::vector<float> x;
    for (int i = 0; i <= n; ++i) x.push_back(lo + (hi - lo) * float(i) / float(n));
    // Appended whatever the range: both zeros, tiny values, and points around the limits of exp.
    // 88.7 still fits a float and 88.73 does not, -87.4 gives a subnormal, -103 lands near the
    // smallest one and -150 gives zero.
    for (float s : {0.0f, -0.0f, 1e-30f, -1e-30f, 1e-7f, -3e-5f, 0.6249f, 0.625f, -0.6251f, 88.7f, 88.73f, -87.4f,
                    -103.0f, -150.0f, 200.0f, INFINITY, -INFINITY})
        x.push_back(s);
    return x;
}

TEST(VecMath, FunctionsAgreeWithDoublePrecision) {
    struct Fn {
        const char* name;
        // A pointer to a member that is itself a function pointer, so one table row can be applied
        // to whichever variant `k` is.
        void (*Kernels::*f)(const float*, float*, int64_t);
        double (*ref)(double);
        float lo, hi;
        double max_ulps;
    };
    // The ranges run past the points where the float results saturate: exp overflows above about
    // 88.72, and tanh rounds to 1 a little above 9.
    const Fn fns[] = {
        {"exp", &Kernels::exp, [](double v) { return std::exp(v); }, -110, 90, 2},
        {"sigmoid", &Kernels::sigmoid, [](double v) { return 1 / (1 + std::exp(-v)); }, -110, 110, 3},
        {"tanh", &Kernels::tanh, [](double v) { return std::tanh(v); }, -12, 12, 3},
    };
    for (const Kernels* k : runnable())
        for (const Fn& fn : fns) {
            SCOPED_TRACE(std::string(k->name) + " " + fn.name);
            // 200002 evenly spaced points and 17 extra ones make 200019 values, which leaves 3
            // over for 4, 8 and 16 lanes alike, so the end of a row that fills no whole register
            // is covered too.
            const std::vector<float> x = sweep(fn.lo, fn.hi, 200001);
            std::vector<float> y(x.size());
            (k->*fn.f)(x.data(), y.data(), int64_t(x.size()));
            double worst = 0;
            size_t at = 0;
            for (size_t i = 0; i < x.size(); ++i) {
                const double u = ulps(y[i], fn.ref(double(x[i])));
                if (u > worst) worst = u, at = i;
            }
            EXPECT_LE(worst, fn.max_ulps) << "at " << x[at] << ": " << y[at] << " vs " << fn.ref(double(x[at]));
            // NaN goes in as a row of one value. `out` starts at 0, so a loop that wrote nothing
            // would fail as well.
            const float nan = std::numeric_limits<float>::quiet_NaN();
            float out = 0;
            (k->*fn.f)(&nan, &out, 1);
            EXPECT_TRUE(std::isnan(out));
        }
}

TEST(VecMath, RowOperationsAgreeWithDoublePrecision) {
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 4.0f);
    for (const Kernels* k : runnable())
        for (int64_t n : {1, 5, 16, 37, 500, 768}) {
            SCOPED_TRACE(std::string(k->name) + " n=" + std::to_string(n));
            std::vector<float> x(static_cast<size_t>(n)), w(x), b(x), y(x);
            for (size_t i = 0; i < x.size(); ++i) x[i] = g(rng) + 3, w[i] = g(rng), b[i] = g(rng);

            std::vector<float> s = x;
            // exp of minus infinity is 0, so the masked place must get no weight. A row of one
            // value cannot be masked, as its sum would be 0; it gets a finite score instead, and
            // the result must be 1.
            s[0] = -INFINITY;  // a masked score
            if (n == 1) s[0] = 2;
            const float scale = 0.144f;
            k->softmax(s.data(), n, scale);
            double mx = -INFINITY, sum = 0;
            // The maximum may come from x[0], which is masked in `s`. That does no harm: it scales
            // each term and the sum by the same factor, which cancels in e[i] / sum.
            for (float v : x) mx = std::max(mx, double(v) * scale);
            std::vector<double> e(x.size());
            for (size_t i = 0; i < x.size(); ++i) sum += e[i] = i == 0 && n > 1 ? 0 : std::exp(double(x[i]) * scale - mx);
            // The relative part follows the size of the probability; the absolute 1e-9 leaves room
            // where the expected value is zero or almost so.
            for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(s[i], e[i] / sum, 1e-6 * (e[i] / sum) + 1e-9) << i;

            k->layer_norm(x.data(), y.data(), n, w.data(), b.data());
            double mean = 0, var = 0;
            for (float v : x) mean += v;
            mean /= double(n);
            for (float v : x) var += (v - mean) * (v - mean);
            // The variance is divided by n, not n - 1. With n = 1 it is 0, and the 1e-5 inside the
            // root keeps the factor finite, so the output is just the bias.
            const double rstd = 1 / std::sqrt(var / double(n) + 1e-5);
            for (size_t i = 0; i < x.size(); ++i) {
                const double want = (x[i] - mean) * rstd * w[i] + b[i];
                EXPECT_NEAR(y[i], want, 1e-5 * (1 + std::abs(want))) << i;
            }
        }
}

TEST(VecMath, DepthwiseConvolutionIsTheDirectSum) {
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> u(-1, 1);
    for (const Kernels* k : runnable())
        for (auto [T, D, K] : {std::tuple<int64_t, int64_t, int64_t>{1, 20, 31}, {7, 48, 31}, {40, 35, 5}, {3, 16, 1}}) {
            SCOPED_TRACE(std::string(k->name) + " T=" + std::to_string(T) + " D=" + std::to_string(D));
            // `out` starts as NaN, which equals nothing, so a value that neither call writes fails
            // the comparison below.
            std::vector<float> y(static_cast<size_t>(T * D)), wt(static_cast<size_t>(K * D)), b(static_cast<size_t>(D)),
                out(static_cast<size_t>(T * D), NAN);
            for (float& v : y) v = u(rng);
            for (float& v : wt) v = u(rng);
            for (float& v : b) v = u(rng);
            // in two calls, as the threads split the frames
            k->depthwise(y.data(), T, D, wt.data(), K, b.data(), out.data(), 0, T / 2);
            // Both calls get the whole input, since rows beside the split need frames from its
            // other side. With T = 1 the first call has the empty range 0 to 0 and this one does
            // all the work.
            k->depthwise(y.data(), T, D, wt.data(), K, b.data(), out.data(), T / 2, T);
            const int64_t pad = (K - 1) / 2;
            for (int64_t t = 0; t < T; ++t)
                for (int64_t d = 0; d < D; ++d) {
                    // Float addition depends on its order, and the comparison is exact: taps are
                    // added from j = 0 upwards, starting from zero, and the bias comes last.
                    float s = 0;
                    for (int64_t j = 0; j < K; ++j) {
                        // Frames outside the input are left out, as if they were zero. With T = 7,
                        // K = 31 and t = 0, pad is 15 and only taps 15 to 21 contribute.
                        const int64_t v = t - pad + j;
                        if (v >= 0 && v < T) s += wt[size_t(j * D + d)] * y[size_t(v * D + d)];
                    }
                    ASSERT_EQ(out[size_t(t * D + d)], s + b[size_t(d)]) << t << " " << d;
                }
        }
}

// The one order of addition every variant keeps, written out in scalars:
// value i into lane i mod 16, the lanes added in order. A variant that sums
// in another order differs here in the last bits, even where it is the only
// one the processor runs.
TEST(VecMath, RowSumsAddInTheFixedOrder) {
    // With 23 values, lanes 0 to 6 hold two each and lanes 7 to 15 one; with 5 values the unused
    // lanes add zero.
    auto striped = [](const std::vector<float>& v) {
        float lane[16] = {};
        for (size_t i = 0; i < v.size(); ++i) lane[i % 16] += v[i];
        float s = 0;
        for (float l : lane) s += l;
        return s;
    };
    std::mt19937 rng(8);
    std::normal_distribution<float> g(0.0f, 5.0f);
    for (const Kernels* k : runnable())
        for (int64_t n : {1, 5, 16, 23, 100, 768}) {
            SCOPED_TRACE(std::string(k->name) + " n=" + std::to_string(n));
            std::vector<float> x(static_cast<size_t>(n)), w(x), b(x), y(x);
            for (size_t i = 0; i < x.size(); ++i) x[i] = g(rng) + 2, w[i] = g(rng), b[i] = g(rng);

            const float mean = striped(x) / float(n);
            std::vector<float> dev(x.size());
            for (size_t i = 0; i < x.size(); ++i) dev[i] = (x[i] - mean) * (x[i] - mean);
            const float rstd = 1.0f / std::sqrt(striped(dev) / float(n) + 1e-5f);
            k->layer_norm(x.data(), y.data(), n, w.data(), b.data());
            for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], (x[i] - mean) * rstd * w[i] + b[i]) << i;

            const float scale = 0.25f;
            float mx = x[0];
            for (float v : x) mx = std::max(mx, v);
            std::vector<float> t(x.size()), e(x.size());
            for (size_t i = 0; i < x.size(); ++i) t[i] = x[i] * scale - mx * scale;
            // The variant's own exp is used, so its rounding error drops out and an exact
            // comparison tests only the sum and the multiplication by its reciprocal.
            k->exp(t.data(), e.data(), n);
            const float inv = 1.0f / striped(e);
            y = x;
            k->softmax(y.data(), n, scale);
            for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(y[i], e[i] * inv) << i;
        }
}

TEST(VecMath, VariantsGiveTheSameBits) {
    const std::vector<const Kernels*> ks = runnable();
    if (ks.size() < 2) GTEST_SKIP() << "this processor runs only the baseline variant";
    // Seeding with n gives each variant the same input. The seven results are joined in a fixed
    // order, n values each; the in-place functions work on a copy so that `x` stays intact for the
    // next ones.
    auto run = [&](const Kernels* k, int64_t n) {
        std::mt19937 r(static_cast<unsigned>(n));
        std::normal_distribution<float> g(0.0f, 6.0f);
        std::vector<float> x(static_cast<size_t>(n)), a(x), w(x), out;
        for (size_t i = 0; i < x.size(); ++i) x[i] = g(r), a[i] = g(r), w[i] = g(r);
        std::vector<float> y(x.size());
        for (auto f : {k->exp, k->sigmoid, k->tanh}) {
            f(x.data(), y.data(), n);
            out.insert(out.end(), y.begin(), y.end());
        }
        y = x;
        k->silu(y.data(), n);
        out.insert(out.end(), y.begin(), y.end());
        k->glu(a.data(), x.data(), y.data(), n);
        out.insert(out.end(), y.begin(), y.end());
        y = x;
        k->softmax(y.data(), n, 0.3f);
        out.insert(out.end(), y.begin(), y.end());
        k->layer_norm(x.data(), y.data(), n, w.data(), a.data());
        out.insert(out.end(), y.begin(), y.end());
        return out;
    };
    for (int64_t n : {1, 3, 4, 7, 9, 15, 16, 17, 33, 100, 768, 3072}) {
        const std::vector<float> want = run(ks[0], n);
        for (size_t i = 1; i < ks.size(); ++i) {
            const std::vector<float> got = run(ks[i], n);
            // The first differing value names the function: for n = 16, position 35 is 2 · 16 + 3,
            // so value 3 of tanh. Comparing bytes also tells -0 from 0, which == would not.
            size_t at = 0;
            while (at < want.size() && std::memcmp(&got[at], &want[at], 4) == 0) ++at;
            EXPECT_EQ(at, want.size()) << ks[i]->name << " n=" << n << ": value " << at << " of " << want.size();
        }
    }
    EXPECT_STREQ(kernels().name, ks.back()->name);
}

}  // namespace
}  // namespace slv::recognition::engine::vec
