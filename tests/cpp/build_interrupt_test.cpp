// A construction whose callback says stop ends at its next cell on every
// thread, frees what it built (the sanitizer build checks for leaks) and
// throws ZELbuildInterrupted; the callback is asked on the calling thread
// only, and never again once it said stop. A callback that never says stop
// leaves the tree the one built without it.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "test_support.h"

using testsupport::PointSet;

namespace {

// Says stop at its stopAt-th call and after.
struct StopAfter {
    int stopAt;
    int calls = 0;
    bool offThread = false;
    std::thread::id caller = std::this_thread::get_id();

    static bool ask(void *self) {
        StopAfter &s = *static_cast<StopAfter *>(self);
        if (std::this_thread::get_id() != s.caller) s.offThread = true;
        return ++s.calls >= s.stopAt;
    }
};

std::string dumpOf(ZELkd_tree &tree) {
    std::ostringstream out;
    tree.Dump(BOOL_TRUE, out);
    return out.str();
}

ZELkd_tree *build(bool bd, PointSet &ps, const ZELbuildOptions &opt) {
    if (bd) return new ZELbd_tree(ps.pts(), ps.n(), ps.dim(), 2, SPLIT_FAIR, SHRINK_CENTROID, opt);
    return new ZELkd_tree(ps.pts(), ps.n(), ps.dim(), 2, SPLIT_SL_MIDPT, opt);
}

TEST(BuildInterrupt, StopsAtEveryPointOnOneAndSeveralThreadsAndFreesEverything) {
    const int n = 6000, dim = 3;
    PointSet ps(n, dim);
    std::mt19937 gen(4411);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < n; i++)
        for (int d = 0; d < dim; d++) ps[i][d] = unit(gen);

    for (bool bd : {false, true}) {
        ZELbuildOptions plain;
        std::unique_ptr<ZELkd_tree> reference(build(bd, ps, plain));
        const std::string want = dumpOf(*reference);
        for (int threads : {1, 4}) {
            // Asked at every cell (and every millisecond of a wait): the
            // stops land at the first cell, deep inside, and near the end.
            int callsToFinish = 0;
            {
                StopAfter never{1 << 30};
                ZELbuildOptions opt;
                opt.threads = threads;
                opt.minPointsPerThread = 200;
                opt.interrupted = StopAfter::ask;
                opt.data = &never;
                opt.pacing.visits = 1;
                opt.pacing.milliseconds = 0;
                std::unique_ptr<ZELkd_tree> tree(build(bd, ps, opt));
                SCOPED_TRACE(::testing::Message() << (bd ? "bd" : "kd") << " threads " << threads);
                ASSERT_EQ(dumpOf(*tree), want);
                ASSERT_TRUE(std::equal(tree->indices, tree->indices + n, reference->indices));
                EXPECT_FALSE(never.offThread);
                callsToFinish = never.calls;
                ASSERT_GT(callsToFinish, 100);
            }
            // On several threads the calls the caller makes vary with the
            // timing (its share of the cells, its waits); its own low side's
            // cells, and so far more than a hundred calls, always come.
            const int late = threads == 1 ? callsToFinish - 5 : 100;
            for (int stopAt : {1, 2, 7, late / 3, late / 2, late}) {
                SCOPED_TRACE(::testing::Message() << (bd ? "bd" : "kd") << " threads " << threads << " stop at call "
                                                  << stopAt << " of " << callsToFinish);
                StopAfter stop{stopAt};
                ZELbuildOptions opt;
                opt.threads = threads;
                opt.minPointsPerThread = 200;
                opt.interrupted = StopAfter::ask;
                opt.data = &stop;
                opt.pacing.visits = 1;
                opt.pacing.milliseconds = 0;
                ZELkd_tree *tree = nullptr;
                EXPECT_THROW(tree = build(bd, ps, opt), ZELbuildInterrupted);
                delete tree;
                EXPECT_EQ(stop.calls, stopAt);
                EXPECT_FALSE(stop.offThread);
            }
        }
    }
}

}  // namespace
