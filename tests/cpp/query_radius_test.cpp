// The threaded radius driver zelQueryRadius: each query gets exactly its
// own radius search's answer, lists and counts alike, on every thread
// count, and an interrupt stops the job.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "option_reference.h"
#include "search_cases.h"

using namespace testsupport;

namespace {

// Holds zelQueryRadius to a reference built one query at a time. The first test runs each query
// through a single-query search with one shared context, joins the answers into lists, and
// compares the driver's lists and counts with them on several thread counts. The second has the
// interrupt check stop the job, either while the queries are put in order or during the searches,
// and looks at what the outputs then hold.
const ZELdist kInf = std::numeric_limits<ZELdist>::infinity();

// Picks the best-first or the depth-first search. r2 is a squared radius, and m caps the
// neighbours kept, 0 meaning no cap. The cast is there because the searches take a non-const
// point.
int search(const ZELkd_tree &tree, bool priority, ZELrsSearchContext &ctx, const ZELcoord *q, ZELdist r2, int m,
           ZELradiusResult *out, double eps) {
    ZELpoint p = const_cast<ZELpoint>(q);
    return priority ? tree.zelRadiusPriSearch(ctx, p, r2, m, out, eps) : tree.zelRadiusSearch(ctx, p, r2, m, out, eps);
}

}  // namespace

TEST(QueryRadius, EveryThreadCountGivesEachQuerysOwnAnswer) {
    struct Case {
        Shape shape;
        int n, nq, dim, bucket, maxCount;
        bool bd, priority, reportZero;
        // With an infinite radius only maxCount bounds the answer, so that case asks for the 4
        // nearest of 1000 points.
        ZELdist r2;
        double eps;
        int limit = 0;  // visit limit
    } cases[] = {
        {Shape::Uniform, 3000, 2300, 3, 1, 0, false, false, false, 0.01, 0.0},
        // Enough queries for the lists to be joined in several parts.
        {Shape::Uniform, 3000, 13000, 3, 1, 0, false, false, false, 0.01, 0.0},
        {Shape::IntegerGrid, 1500, 1100, 2, 2, 5, true, false, true, 1.0, 0.0},
        {Shape::Clustered, 2000, 900, 4, 3, 0, true, true, true, 0.02, 0.5},
        {Shape::Uniform, 1000, 800, 2, 1, 4, false, true, false, kInf, 0.0},
        {Shape::Uniform, 3000, 2300, 3, 1, 0, false, false, false, 0.01, 0.0, 30},
        {Shape::Clustered, 2000, 900, 4, 3, 3, true, true, true, 0.02, 0.0, 50},
    };
    std::uint32_t seed = 120;
    for (const Case &c : cases) {
        PointSet ps(c.n, c.dim);
        fill(ps, c.shape, seed);
        PointSet qs(c.nq, c.dim);
        fillQueries(qs, ps, seed + 1);
        std::unique_ptr<ZELkd_tree> tree = makeTree(ps, {SPLIT_DEFAULT, c.bd ? SHRINK_DEFAULT : -1, c.bucket});
        ZELrsSearchContext ctx;
        ctx.reportZero = c.reportZero;
        ctx.maxPtsVisited = c.limit;
        ZELradiusResult one;
        ZELradiusLists want;
        // Query i's neighbours lie from start[i] up to start[i + 1], so start has nq + 1 entries.
        // Answers of 2, 0 and 3 neighbours give 0, 2, 2, 5.
        want.start.assign(1, 0);
        for (int i = 0; i < c.nq; i++) {
            search(*tree, c.priority, ctx, qs[i], c.r2, c.maxCount, &one, c.eps);
            want.start.push_back(want.start.back() + one.idx.size());
            want.idx.insert(want.idx.end(), one.idx.begin(), one.idx.end());
            want.dist.insert(want.dist.end(), one.dist.begin(), one.dist.end());
        }
        // The limit is the options' own: a different global one must not count.
        zelMaxPtsVisit(c.limit == 0 ? 5 : 0);
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(::testing::Message() << shapeName(c.shape) << " seed " << seed << " threads " << threads);
            ZELqueryOptions opt;
            opt.threads = threads;
            opt.priority = c.priority;
            opt.eps = c.eps;
            opt.reportZero = c.reportZero;
            // New options take the global limit, here 5 for the unlimited cases, so this must be
            // set even when it is 0.
            opt.maxPtsVisited = c.limit;
            ZELradiusLists lists;
            // No count can be negative, so a slot the driver never wrote shows up as -7.
            std::vector<int> counts(c.nq, -7);
            ASSERT_TRUE(zelQueryRadius(*tree, qs.pts(), c.nq, c.r2, c.maxCount, &lists, counts.data(), opt));
            ASSERT_EQ(lists.start, want.start);
            ASSERT_EQ(lists.idx, want.idx);
            ASSERT_EQ(lists.dist, want.dist);
            for (int i = 0; i < c.nq; i++) ASSERT_EQ(counts[i], static_cast<int>(want.start[i + 1] - want.start[i]));
            std::vector<int> onlyCounts(c.nq, -7);
            // Without lists the driver only counts, and the cap and visit limit must still apply.
            ASSERT_TRUE(zelQueryRadius(*tree, qs.pts(), c.nq, c.r2, c.maxCount, nullptr, onlyCounts.data(), opt));
            ASSERT_EQ(onlyCounts, counts);
        }
        zelMaxPtsVisit(0);
        // Points use seed and queries seed + 1, so a step of 2 keeps the cases' seeds apart.
        seed += 2;
    }
}

TEST(QueryRadius, StopsWhenTheCheckReportsAnInterrupt) {
    PointSet ps(4000, 3);
    fill(ps, Shape::Uniform, 9);
    PointSet qs(20000, 3);
    fillQueries(qs, ps, 10);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 2, SPLIT_DEFAULT);
    // As the k-nearest driver (query_knn_test.cpp): in the ordering,
    // or at the searches' second call.
    for (bool whileOrdering : {true, false})
        for (int threads : {1, 4}) {
            StopAtCall stop;
            stop.searchesOnly = !whileOrdering;
            ZELqueryOptions opt;
            opt.threads = threads;
            opt.pacing.visits = 1;  // a clock read after every query,
            opt.pacing.milliseconds = 0;  // and a call at every read
            stop.hook(opt.pacing);
            ZELradiusLists lists;
            std::vector<int> counts(qs.n(), -7);
            EXPECT_FALSE(
                zelQueryRadius(tree, qs.pts(), qs.n(), 0.01, 0, &lists, counts.data(), opt, StopAtCall::ask, &stop));
            // No thread may ask again once the check has said stop, so the total is exact even
            // with 4 threads.
            EXPECT_EQ(stop.calls, whileOrdering ? 1 : 2) << "threads " << threads;
            // A stopped job leaves no partial lists, just the single leading 0 of start.
            EXPECT_TRUE(lists.idx.empty() && lists.start == std::vector<std::size_t>{0});
            if (threads == 1 || whileOrdering) {
                // One thread finishes two queries before the second call stops it, leaving 19998
                // of 20000 counts untouched. With 4 threads the others may have finished more, so
                // that number isn't checked.
                EXPECT_EQ(std::count(counts.begin(), counts.end(), -7), qs.n() - (whileOrdering ? 0 : 2))
                    << "threads " << threads << " while ordering " << whileOrdering;
            }
        }
}
