#include "recognition/engine/vecmath.h"

#include <initializer_list>

namespace slv::recognition::engine::vec {

const Kernels* kernels_for(Isa isa) {
    __builtin_cpu_init();
    switch (isa) {
    case Isa::Baseline: return &kernels_baseline();
    case Isa::Avx2: return __builtin_cpu_supports("avx2") ? &kernels_avx2() : nullptr;
    // The processor and the system must both keep the 512-bit registers;
    // the compiler's check asks both.
    case Isa::Avx512: return __builtin_cpu_supports("avx512f") ? &kernels_avx512() : nullptr;
    }
    return nullptr;
}

const Kernels& kernels() {
    static const Kernels& best = [] () -> const Kernels& {
        for (Isa i : {Isa::Avx512, Isa::Avx2})
            if (const Kernels* k = kernels_for(i)) return *k;
        return kernels_baseline();
    }();
    return best;
}

}  // namespace slv::recognition::engine::vec
