#pragma once
// The engine's threads: a loop over pieces of work handed to whichever
// thread is free, on workers kept between loops. Between two loops the
// workers spin for a short while before they sleep, so the many short loops
// of one recognition do not each wake threads through the system: on
// Windows under Wine every such wake-up goes through the Wine server and
// costs about a millisecond. The size of a loop's team is the calling
// thread's OpenMP setting (OMP_NUM_THREADS, omp_set_num_threads), as for
// the matrix library.
#include <cstdint>
#include <utility>

namespace slv::recognition::engine::team {

// Threads a loop started by this thread uses (the caller included).
int size();
// 0 for the thread that started the loop, 1 … size()-1 for the others; 0
// outside any loop. For buffers kept one per thread.
int index();
// Whether this thread is running a loop's piece.
bool inside();

using Body = void (*)(void* ctx, int64_t begin, int64_t end);
// Calls body on [0, n) in pieces of `grain` (the last one shorter), each
// piece to whichever thread is free, and returns when all are done. The
// first exception a piece throws is thrown here after the rest are done.
// A loop started inside a piece, or while another thread's loop runs, runs
// on the calling thread alone.
void run(int64_t n, int64_t grain, Body body, void* ctx);

// A piece of n for each thread, as a fixed share would give.
inline int64_t share(int64_t n) { return n <= 0 ? 1 : (n + size() - 1) / size(); }

// f(begin, end) over [0, n) in pieces of `grain`.
template <class F>
void pieces(int64_t n, int64_t grain, F&& f) {
    run(n, grain, [](void* c, int64_t b, int64_t e) { (*static_cast<F*>(c))(b, e); }, &f);
}

// f(i) for each i in [0, n), `grain` at a time.
template <class F>
void each(int64_t n, int64_t grain, F&& f) {
    pieces(n, grain, [&f](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; ++i) f(i);
    });
}

}  // namespace slv::recognition::engine::team
