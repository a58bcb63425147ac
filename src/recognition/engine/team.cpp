#include "recognition/engine/team.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace slv::recognition::engine::team {

namespace {

thread_local int tl_index = 0;
thread_local bool tl_inside = false;

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// How long an idle worker spins before it sleeps: longer than the pauses
// between the loops of one recognition, short against a narrator's wait.
constexpr auto SPIN = std::chrono::milliseconds(2);

struct Job {
    int64_t n = 0, grain = 1;
    int team = 1;  // threads that take part: the caller and workers 1 … team-1
    Body body = nullptr;
    void* ctx = nullptr;
    std::atomic<int64_t> next{0};
    std::atomic<int> left{0};  // workers still on this job
    std::mutex failed_m;
    std::exception_ptr failed;

    void work() {
        for (;;) {
            const int64_t b = next.fetch_add(grain, std::memory_order_relaxed);
            if (b >= n) return;
            try {
                body(ctx, b, std::min(n, b + grain));
            } catch (...) {
                std::lock_guard lock(failed_m);
                if (!failed) failed = std::current_exception();
                next.store(n, std::memory_order_relaxed);  // the rest is not started
            }
        }
    }
};

// Every worker takes part in every job and says when it is done with it,
// so the next job is never started while one still reads the last; the
// team's size changes only when a loop asks for another one.
class Pool {
public:
    std::mutex running;  // one loop at a time

    void resize(int workers) {
        if (int(threads_.size()) == workers) return;
        stop_.store(true);
        wake();
        for (auto& t : threads_) t.join();
        threads_.clear();
        stop_.store(false);
        // the generation they start from is the one before the next job's
        const uint64_t now = gen_.load();
        for (int i = 0; i < workers; ++i) threads_.emplace_back([this, i, now] { serve(i + 1, now); });
    }

    void start(Job* j) {
        j->left.store(int(threads_.size()), std::memory_order_relaxed);
        job_.store(j, std::memory_order_relaxed);
        gen_.fetch_add(1);  // publishes the job
        if (sleepers_.load() > 0) wake();
    }

    static void finish(Job* j) {
        while (j->left.load(std::memory_order_acquire) > 0) relax();
    }

private:
    void wake() {
        // Taken and left, so a worker is either before its last look at
        // the generation or already waiting when told.
        { std::lock_guard lock(m_); }
        cv_.notify_all();
    }

    void serve(int index, uint64_t seen) {
        tl_index = index;
        for (;;) {
            auto since = std::chrono::steady_clock::now();
            int spins = 0;
            while (gen_.load(std::memory_order_acquire) == seen && !stop_.load(std::memory_order_relaxed)) {
                relax();
                if (++spins % 128 || std::chrono::steady_clock::now() - since < SPIN) continue;
                std::unique_lock lock(m_);
                sleepers_.fetch_add(1);
                cv_.wait(lock, [&] { return stop_.load() || gen_.load() != seen; });
                sleepers_.fetch_sub(1);
                since = std::chrono::steady_clock::now();
            }
            if (stop_.load()) return;
            seen = gen_.load(std::memory_order_acquire);
            Job* j = job_.load(std::memory_order_relaxed);
            if (index < j->team) {
                tl_inside = true;
                j->work();
                tl_inside = false;
            }
            j->left.fetch_sub(1, std::memory_order_release);
        }
    }

    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_;
    std::atomic<uint64_t> gen_{0};
    std::atomic<int> sleepers_{0};
    std::atomic<Job*> job_{nullptr};
    std::atomic<bool> stop_{false};
};

Pool& pool() {
    // Never destroyed: its workers sleep through the process's end.
    static Pool* p = new Pool;
    return *p;
}

}  // namespace

int size() { return std::max(omp_get_max_threads(), 1); }

int index() { return tl_index; }

bool inside() { return tl_inside; }

void run(int64_t n, int64_t grain, Body body, void* ctx) {
    if (n <= 0) return;
    grain = std::max<int64_t>(grain, 1);
    const int want = int(std::min<int64_t>(size(), (n + grain - 1) / grain));
    Pool& p = pool();
    std::unique_lock lock(p.running, std::defer_lock);
    if (tl_inside || want <= 1 || !lock.try_lock()) {
        struct Inside {
            bool was = tl_inside;
            Inside() { tl_inside = true; }
            ~Inside() { tl_inside = was; }
        } inside;
        for (int64_t b = 0; b < n; b += grain) body(ctx, b, std::min(n, b + grain));
        return;
    }
    // The team is the size the caller asked for, not the size this loop
    // can use: resizing for every short loop would cost more than idling.
    p.resize(size() - 1);
    Job j;
    j.n = n;
    j.grain = grain;
    j.team = want;
    j.body = body;
    j.ctx = ctx;
    p.start(&j);
    tl_inside = true;
    j.work();
    tl_inside = false;
    Pool::finish(&j);
    if (j.failed) std::rethrow_exception(j.failed);
}

}  // namespace slv::recognition::engine::team
