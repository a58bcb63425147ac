/*
 * Checks the thread loops of the engine: that indices are handed out once, that nested and
 * simultaneous loops complete, and that an exception reaches the caller and leaves the workers
 * usable. Loop bodies count what they see in atomics, and the checks follow once the loop has
 * returned. The tests run on one pool of workers kept for the whole process, so each leaves its
 * threads to the next. A loop's size comes from the calling thread's OpenMP setting, which each
 * test saves first and restores at its end.
 */
#include "recognition/engine/team.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace team = slv::recognition::engine::team;

namespace {

// Every index once, each piece on a thread of the asked size, for team
// sizes that grow and shrink the workers between loops.
TEST(Team, HandsOutEveryIndexOnceAtEverySize) {
    const int before = omp_get_max_threads();
    for (int threads : {4, 1, 3, 4}) {
        omp_set_num_threads(threads);
        for (int64_t n : {0, 1, 7, 64, 1000}) {
            for (int64_t grain : {1, 3, 64}) {
                std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
                std::atomic<int> bad_index{0}, outside{0};
                team::each(n, grain, [&](int64_t i) {
                    hits[size_t(i)].fetch_add(1);
                    // The number of pieces, rounded up, also limits the team: 7 indices in grains
                    // of 3 make 3 pieces, so with 4 threads asked for an index of 3 would still be
                    // wrong.
                    const int64_t pieces = (n + grain - 1) / grain;
                    if (team::index() < 0 || team::index() >= std::min<int64_t>(threads, pieces)) bad_index.fetch_add(1);
                    if (!team::inside()) outside.fetch_add(1);
                });
                for (int64_t i = 0; i < n; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << threads << " " << n << " " << grain;
                EXPECT_EQ(bad_index.load(), 0);
                EXPECT_EQ(outside.load(), 0);
            }
        }
        // The calling thread works on pieces itself, so its own mark must be cleared again after
        // the loop.
        EXPECT_FALSE(team::inside());
        EXPECT_EQ(team::index(), 0);
    }
    omp_set_num_threads(before);
}

// The work really is shared: a piece that waits for another thread's
// piece can only finish when two threads run at once.
TEST(Team, RunsPiecesOnSeveralThreadsAtOnce) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(2);
    std::atomic<int> started{0};
    std::atomic<bool> met{false};
    team::each(2, 1, [&](int64_t) {
        started.fetch_add(1);
        for (int k = 0; k < 2000000 && started.load() < 2; ++k) std::this_thread::yield();
        if (started.load() == 2) met.store(true);
    });
    EXPECT_TRUE(met.load());
    omp_set_num_threads(before);
}

TEST(Team, NestedAndConcurrentLoopsRunOnTheirCaller) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(4);
    std::atomic<int64_t> sum{0};
    std::atomic<int> moved{0};
    team::each(8, 1, [&](int64_t i) {
        const int outer = team::index();
        // The thread is already inside a piece, so run() takes the path without workers. The index
        // must therefore stay that of the outer piece.
        team::each(100, 7, [&](int64_t j) {
            sum.fetch_add(i * 100 + j);
            if (team::index() != outer) moved.fetch_add(1);
        });
    });
    // i * 100 + j takes each value from 0 to 799 once, so the sum is 319600.
    EXPECT_EQ(sum.load(), 799 * 800 / 2);
    EXPECT_EQ(moved.load(), 0);
    // two threads starting loops at once: both complete, each index once
    std::vector<std::atomic<int>> a(5000), b(5000);
    std::thread other([&] {
        // omp_set_num_threads affects the thread that calls it, so this one asks for 3 while the
        // main thread keeps 4.
        omp_set_num_threads(3);
        for (int r = 0; r < 20; ++r) team::each(250, 16, [&](int64_t i) { b[size_t(r * 250 + i)].fetch_add(1); });
    });
    // The pool serves one loop at a time: whichever thread fails to get its lock runs that loop
    // alone. Twenty rounds of 250 fill all 5000 slots in either case.
    for (int r = 0; r < 20; ++r) team::each(250, 16, [&](int64_t i) { a[size_t(r * 250 + i)].fetch_add(1); });
    other.join();
    for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(a[i].load() == 1 && b[i].load() == 1) << i;
    omp_set_num_threads(before);
}

TEST(Team, AFailingPieceIsThrownAfterTheRestAndTheTeamGoesOn) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(4);
    std::atomic<int> running{0};
    EXPECT_THROW(team::each(400, 1,
                            [&](int64_t i) {
                                running.fetch_add(1);
                                // The throwing piece skips its decrement, so exactly 1 remains if
                                // the other started pieces have finished. Pieces not yet handed
                                // out are dropped, which is why the count of pieces run is not
                                // checked.
                                if (i == 3) throw std::runtime_error("piece");
                                running.fetch_sub(1);
                            }),
                 std::runtime_error);
    EXPECT_EQ(running.load(), 1);  // nothing still running once it is thrown
    std::atomic<int> n{0};
    // Shows that the failed loop left neither the pool's lock nor its workers held up.
    team::each(100, 1, [&](int64_t) { n.fetch_add(1); });
    EXPECT_EQ(n.load(), 100);
    omp_set_num_threads(before);
}

}  // namespace
