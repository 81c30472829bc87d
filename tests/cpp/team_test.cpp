// A team's passes: each part done once, a pass's writes seen by every
// thread in the passes after it, whether or not all its threads started,
// and a part's failure reported once the passes are over.

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "work/team.h"
#include "work/thread_start.h"

namespace {

// Each pass reads what the one before it wrote in parts other threads
// may have done: a part seen too early, or done twice, breaks the sums.
void runChain(int threads, std::vector<long> &sums) {
    const int parts = 97;
    std::vector<long> first(parts), second(parts);
    std::vector<std::atomic<int>> times(parts);
    zel_work::Team::run(threads, [&](zel_work::TeamMember &m) {
        m.pass(parts, [&](int p) {
            first[p] = p + 1;
            times[p]++;
        });
        m.pass(parts, [&](int p) {
            long sum = 0;
            for (long v : first) sum += v;
            second[p] = sum + p;
        });
        m.pass(1, [&](int) {
            long total = 0;
            for (long v : second) total += v;
            sums.push_back(total);
        });
    });
    for (int p = 0; p < parts; p++) ASSERT_EQ(times[p].load(), 1) << "part " << p;
}

TEST(Team, PassesFollowEachOtherOnAnyNumberOfThreads) {
    const long want = 97L * (97 * 98 / 2) + 97 * 96 / 2;
    for (int threads : {1, 2, 4, 9}) {
        std::vector<long> sums;
        runChain(threads, sums);
        ASSERT_EQ(sums, std::vector<long>{want}) << threads << " threads";
    }
    // The third worker will not start: the two threads that did do it all.
    zel_threads::failingWorker = 3;
    std::vector<long> sums;
    runChain(6, sums);
    zel_threads::failingWorker = 0;
    EXPECT_EQ(sums, std::vector<long>{want});
}

TEST(Team, APartsFailureIsRethrownAfterThePasses) {
    std::atomic<int> later(0);
    EXPECT_THROW(zel_work::Team::run(4,
                                     [&](zel_work::TeamMember &m) {
                                         m.pass(10, [](int p) {
                                             if (p == 6) throw std::runtime_error("part 6");
                                         });
                                         m.pass(5, [&](int) { later++; });
                                     }),
                 std::runtime_error);
    EXPECT_EQ(later.load(), 5);
}

}  // namespace
