#include "recognition/engine/gemm.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <omp.h>

#include "recognition/engine/team.h"

namespace slv::recognition::engine::gemm {

const Kernels* kernels_for(Isa isa) {
    __builtin_cpu_init();
    switch (isa) {
    case Isa::Sse2: return &kernels_sse2();
    case Isa::Avx: return __builtin_cpu_supports("avx") ? &kernels_avx() : nullptr;
    case Isa::Avx2Fma:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") ? &kernels_avx2_fma() : nullptr;
    // The processor and the system must both keep the 512-bit registers;
    // the compiler's check asks both.
    case Isa::Avx512: return __builtin_cpu_supports("avx512f") ? &kernels_avx512() : nullptr;
    }
    return nullptr;
}

const Kernels& kernels() {
    static const Kernels& best = []() -> const Kernels& {
        for (Isa i : {Isa::Avx512, Isa::Avx2Fma, Isa::Avx})
            if (const Kernels* k = kernels_for(i)) return *k;
        return kernels_sse2();
    }();
    return best;
}

// The chain the variant in use gives (a processor with fused multiply-add
// but without AVX2 gets the AVX one, which does not fuse).
bool fused() { return kernels().fused; }

void sgemm_reference(bool fuse, bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda,
                     const float* B, int64_t ldb, const float* bias, float* C, int64_t ldc) {
    const bool hw = fuse && kernels_for(Isa::Avx2Fma);
    for (int64_t i = 0; i < M; ++i)
        for (int64_t j = 0; j < N; ++j) {
            float acc = bias ? bias[j] : 0.0f;
            const float* a = A + i * lda;
            const float* b = trans_b ? B + j * ldb : B + j;
            const int64_t sb = trans_b ? 1 : ldb;
            if (hw) {
                acc = fused_chain(a, 1, b, sb, K, acc);
            } else {
                for (int64_t k = 0; k < K; ++k) {
                    if (fuse) {
                        acc = std::fmaf(a[k], b[k * sb], acc);
                    } else {
                        // kept apart: no contraction into one instruction
                        volatile float p = a[k] * b[k * sb];
                        acc = acc + p;
                    }
                }
            }
            C[i * ldc + j] = acc;
        }
}

namespace {

// k is cut into blocks of at most KC, as even as they come (the rows of A a
// thread takes, mc by KC, stay in its second-level cache).
constexpr int64_t KC = 384;
// A thread alone packs B a slab of columns at a time, to keep it in cache
// and the buffer small.
constexpr int64_t SlabBytes = int64_t(2) << 20;
// Below this many multiply-adds per thread a team costs more than it saves.
constexpr int64_t MinWorkPerThread = int64_t(1) << 20;

// Packed B, kept between calls: packing memory afresh each time costs its
// page faults again. Each call takes one buffer for itself (the calls inside
// parallel regions run side by side).
struct Buffer {
    void* raw = nullptr;
    size_t floats = 0;
    float* data = nullptr;
    float* reserve(size_t n) {
        if (n > floats) {
            std::free(raw);
            raw = std::malloc(n * sizeof(float) + 64);
            if (!raw) throw std::bad_alloc();
            data = reinterpret_cast<float*>((reinterpret_cast<uintptr_t>(raw) + 63) & ~uintptr_t(63));
            floats = n;
        }
        return data;
    }
    ~Buffer() { std::free(raw); }
};

class Pool {
public:
    // The smallest free buffer that holds n floats, else the largest.
    std::unique_ptr<Buffer> take(size_t n) {
        std::lock_guard<std::mutex> g(m_);
        if (free_.empty()) return std::make_unique<Buffer>();
        size_t best = 0;
        for (size_t i = 1; i < free_.size(); ++i) {
            const size_t have = free_[i]->floats, cur = free_[best]->floats;
            if (cur >= n ? have >= n && have < cur : have > cur) best = i;
        }
        std::unique_ptr<Buffer> b = std::move(free_[best]);
        free_.erase(free_.begin() + ptrdiff_t(best));
        return b;
    }
    void give(std::unique_ptr<Buffer> b) {
        std::lock_guard<std::mutex> g(m_);
        free_.push_back(std::move(b));
    }

private:
    std::mutex m_;
    std::vector<std::unique_ptr<Buffer>> free_;
};

Pool& pool() {
    static Pool p;
    return p;
}

struct Held {
    std::unique_ptr<Buffer> b;
    explicit Held(size_t n) : b(pool().take(n)) { b->reserve(n); }
    ~Held() { pool().give(std::move(b)); }
};

int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

// How the rows and the panels are cut into units of work, one unit to a
// thread at a time: chunks of mc rows by np panels. Only the speed depends
// on it.
struct Split {
    int64_t mc, np, mb, nb;
};

Split split(int64_t M, int64_t panels, const Kernels& kr, int threads) {
    const int64_t MR = kr.mr, NR = kr.nr, tiles = ceil_div(M, MR);
    const int64_t mb_min = ceil_div(M, kr.mc);
    auto rows = [&](int64_t mb) { return ceil_div(ceil_div(M, mb), MR) * MR; };
    if (threads == 1) return {rows(mb_min), panels, ceil_div(M, rows(mb_min)), 1};
    Split best{};
    double best_cost = 0;
    // Time per unit and k: the multiply-adds, reading its rows of A and its
    // panels, and a little for the unit itself.
    for (int64_t mb = mb_min; mb <= std::min(tiles, mb_min + 2 * int64_t(threads)); ++mb) {
        const int64_t mc = rows(mb), mbr = ceil_div(M, mc);
        for (int64_t nb = 1; nb <= std::min(panels, 4 * int64_t(threads)); ++nb) {
            const int64_t np = ceil_div(panels, nb), nbr = ceil_div(panels, np);
            const int64_t rounds = ceil_div(mbr * nbr, threads);
            const double nc = double(np * NR);
            const double cost = double(rounds) * (double(mc) * nc / 16 + double(mc) / 4 + nc / 8 + 32);
            if (best.mc == 0 || cost < best_cost) {
                best = {mc, np, mbr, nbr};
                best_cost = cost;
            }
        }
    }
    return best;
}

}  // namespace

void sgemm_with(const Kernels& kr, int threads, bool trans_b, int64_t M, int64_t N, int64_t K, const float* A,
                int64_t lda, const float* B, int64_t ldb, const float* bias, float* C, int64_t ldc) {
    if (M <= 0 || N <= 0) return;
    if (K <= 0) {
        for (int64_t i = 0; i < M; ++i)
            for (int64_t j = 0; j < N; ++j) C[i * ldc + j] = bias ? bias[j] : 0.0f;
        return;
    }
    const int64_t NR = kr.nr, panels = ceil_div(N, NR), nk = ceil_div(K, KC);
    auto k0 = [&](int64_t p) { return p * K / nk; };
    const int64_t work = std::max<int64_t>(1, M * N * K / MinWorkPerThread);
    threads = int(std::clamp<int64_t>(threads, 1, work));
    const Split s = split(M, panels, kr, threads);
    threads = int(std::min<int64_t>(threads, s.mb * s.nb));

    // Panel jr of k block p in a packed slab of `width` panels: block p
    // from k0(p) · width · NR on, panel after panel.
    auto at = [&](float* packed, int64_t width, int64_t p, int64_t jr) {
        return packed + k0(p) * width * NR + jr * (k0(p + 1) - k0(p)) * NR;
    };
    auto pack = [&](int64_t p, int64_t jr, float* dst) {
        kr.pack(trans_b, B, ldb, k0(p), k0(p + 1) - k0(p), jr * NR, std::min(NR, N - jr * NR), dst);
    };
    // Rows [i0, i0+m) by panels [jr0, jr1), every k block in order.
    auto unit = [&](int64_t i0, int64_t m, int64_t jr0, int64_t jr1, auto&& panel_of) {
        for (int64_t p = 0; p < nk; ++p) {
            const int64_t kc = k0(p + 1) - k0(p);
            for (int64_t jr = jr0; jr < jr1; ++jr) {
                const int start = p > 0 ? 2 : bias ? 1 : 0;
                kr.panel(A + i0 * lda + k0(p), lda, m, panel_of(p, jr), kc, std::min(NR, N - jr * NR), start,
                         bias ? bias + jr * NR : nullptr, C + i0 * ldc + jr * NR, ldc);
            }
        }
    };

    if (threads == 1) {
        const int64_t most = std::clamp<int64_t>(SlabBytes / (K * NR * int64_t(sizeof(float))), 1, panels);
        const int64_t width = ceil_div(panels, ceil_div(panels, most));
        Held held(size_t(K * width * NR));
        float* packed = held.b->data;
        for (int64_t j0 = 0; j0 < panels; j0 += width) {
            const int64_t j1 = std::min(panels, j0 + width);
            for (int64_t p = 0; p < nk; ++p)
                for (int64_t jr = j0; jr < j1; ++jr) pack(p, jr, at(packed, width, p, jr - j0));
            for (int64_t i0 = 0; i0 < M; i0 += s.mc)
                unit(i0, std::min(s.mc, M - i0), j0, j1, [&](int64_t p, int64_t jr) {
                    return at(packed, width, p, jr - j0);
                });
        }
        return;
    }

    // The threads share the packed B: a panel is packed by the first thread
    // that needs it; one that finds it being packed packs its own copy
    // rather than wait.
    Held held(size_t(K * panels * NR));
    float* packed = held.b->data;
    std::unique_ptr<std::atomic<uint8_t>[]> state(new std::atomic<uint8_t>[size_t(nk * panels)]);
    for (int64_t i = 0; i < nk * panels; ++i) state[size_t(i)].store(0, std::memory_order_relaxed);
    std::atomic<int64_t> next{0};
    const int64_t units = s.mb * s.nb;
    team::each(threads, 1, [&](int64_t) {
        std::vector<float> own;
        auto panel_of = [&](int64_t p, int64_t jr) -> const float* {
            float* dst = at(packed, panels, p, jr);
            std::atomic<uint8_t>& st = state[size_t(p * panels + jr)];
            uint8_t was = st.load(std::memory_order_acquire);
            if (was == 2) return dst;
            if (was == 0 && st.compare_exchange_strong(was, 1, std::memory_order_acq_rel)) {
                pack(p, jr, dst);
                st.store(2, std::memory_order_release);
                return dst;
            }
            if (st.load(std::memory_order_acquire) == 2) return dst;
            own.resize(size_t(KC * NR));
            pack(p, jr, own.data());
            return own.data();
        };
        for (int64_t u; (u = next.fetch_add(1, std::memory_order_relaxed)) < units;) {
            // consecutive units take different panels first
            const int64_t mi = u / s.nb, ni = u % s.nb;
            const int64_t i0 = mi * s.mc, jr0 = ni * s.np;
            unit(i0, std::min(s.mc, M - i0), jr0, std::min(panels, jr0 + s.np), panel_of);
        }
    });
}

void sgemm(bool trans_b, int64_t M, int64_t N, int64_t K, const float* A, int64_t lda, const float* B, int64_t ldb,
           const float* bias, float* C, int64_t ldc) {
    // alone inside a loop of the engine's own team or of an OpenMP team
    const int threads = team::inside() || omp_in_parallel() ? 1 : team::size();
    sgemm_with(kernels(), threads, trans_b, M, N, K, A, lda, B, ldb, bias, C, ldc);
}

}  // namespace slv::recognition::engine::gemm
