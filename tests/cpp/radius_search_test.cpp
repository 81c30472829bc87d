// Fixed-radius search on every tree kind, depth-first and best-first:
// exact sets, counts and nearest-few caps against the brute force, the eps
// guarantee, the inclusive boundary, and the threaded driver.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "option_reference.h"
#include "search_cases.h"

using namespace testsupport;

namespace {

const ZELdist kInf = std::numeric_limits<ZELdist>::infinity();

// Squared radii per shape: none, a few neighbours, many, all. The grid's
// are integers, so that points lie exactly on the boundary.
std::vector<ZELdist> radiiFor(Shape shape) {
    switch (shape) {
        case Shape::Uniform:
            return {0, 0.02, 0.15, kInf};
        case Shape::IntegerGrid:
            return {0, 1, 2, 5};
        case Shape::Clustered:
            return {0, 0.004, 2.0, kInf};
        case Shape::Far:
            return {0, 1e5, 2e6, kInf};
    }
    return {};
}

int search(const ZELkd_tree &tree, bool priority, ZELrsSearchContext &ctx, const ZELcoord *q, ZELdist r2, int m,
           ZELradiusResult *out, double eps) {
    ZELpoint p = const_cast<ZELpoint>(q);
    return priority ? tree.zelRadiusPriSearch(ctx, p, r2, m, out, eps) : tree.zelRadiusSearch(ctx, p, r2, m, out, eps);
}

std::string check(const std::vector<Neighbour> &want, const ZELradiusResult &got, int count, const PointSet &ps,
                  const ZELcoord *q) {
    if (static_cast<int>(got.idx.size()) != count || got.dist.size() != got.idx.size())
        return "returned count differs from the result's size";
    return checkFound(want, got.idx.data(), got.dist.data(), count, ps.pts(), ps.n(), ps.dim(), q);
}

// With eps: only true distances within r2, ascending, distinct, and every
// point within r2 / (1 + eps)^2 among them.
std::string checkApprox(const std::vector<Neighbour> &within, const ZELradiusResult &got, const PointSet &ps,
                        const ZELcoord *q, ZELdist r2, double eps) {
    std::set<ZELidx> seen;
    for (std::size_t i = 0; i < got.idx.size(); i++) {
        const ZELdist truth = zelDist(ps.dim(), ps[got.idx[i]], const_cast<ZELpoint>(q));
        if (got.dist[i] != truth || truth > r2 || (i > 0 && got.dist[i] < got.dist[i - 1]) ||
            !seen.insert(got.idx[i]).second)
            return "slot " + std::to_string(i) + " wrong, beyond the radius or out of order";
    }
    const ZELdist sure = r2 / ((1 + eps) * (1 + eps)) * (1 - 1e-12);
    for (const Neighbour &nb : within)
        if (nb.dist <= sure && seen.count(nb.idx) == 0) return "point " + std::to_string(nb.idx) + " missing";
    return std::string();
}

}  // namespace

TEST(RadiusSearch, MatchesBruteForceOnEveryTreeKindAndSearch) {
    const int n = 200, m = 3;
    ZELrsSearchContext ctx;  // one context for every tree and query: nothing may leak between them
    ZELradiusResult got, capped;
    std::uint32_t seed = 100;
    // Two dimensions for the grid (16 distinct points: runs of duplicates and
    // ties), more for the others.
    for (Shape shape : kAllShapes) {
        const int dim = shape == Shape::IntegerGrid ? 2 : 3;
        PointSet ps(n, dim);
        fill(ps, shape, seed);
        const auto queries = queriesFor(ps, shape, seed, 20, 6);
        for (const TreeKind &kind : allTreeKinds()) {
            std::unique_ptr<ZELkd_tree> tree = makeTree(ps, kind);
            for (bool priority : {false, true})
                for (bool reportZero : {false, true})
                    for (ZELdist r2 : radiiFor(shape))
                        for (std::size_t qi = 0; qi < queries.size(); qi++) {
                            SCOPED_TRACE(::testing::Message()
                                         << caseName(shape, seed, n, dim, kind)
                                         << (priority ? " priority" : " standard") << " reportZero=" << reportZero
                                         << " r2=" << r2 << " query " << qi);
                            ctx.reportZero = reportZero;
                            const ZELcoord *q = queries[qi].data();
                            const std::vector<Neighbour> within = allWithin(ps.pts(), n, dim, q, r2, reportZero);
                            const int total = static_cast<int>(within.size());

                            int count = search(*tree, priority, ctx, q, r2, 0, &got, 0.0);
                            ASSERT_EQ(check(within, got, count, ps, q), "");
                            const int keptAllVisits = ctx.ptsVisited;
                            ASSERT_EQ(search(*tree, priority, ctx, q, r2, 0, nullptr, 0.0), total);

                            std::vector<Neighbour> nearest(within.begin(), within.begin() + std::min(m, total));
                            count = search(*tree, priority, ctx, q, r2, m, &capped, 0.0);
                            ASSERT_EQ(check(nearest, capped, count, ps, q), "") << "capped at " << m;
                            ASSERT_EQ(search(*tree, priority, ctx, q, r2, m, nullptr, 0.0), std::min(m, total));

                            // A cap of the tree's size or above keeps all, in the same
                            // order, ties included, after the same visits; one
                            // near INT_MAX sizes nothing by itself (the sanitizer
                            // build would see the overflow).
                            for (int cap : {n, n + 1, INT_MAX - 1, INT_MAX}) {
                                search(*tree, priority, ctx, q, r2, cap, &capped, 0.0);
                                ASSERT_TRUE(capped.idx == got.idx && capped.dist == got.dist) << "capped at " << cap;
                                ASSERT_EQ(ctx.ptsVisited, keptAllVisits) << "capped at " << cap;
                            }

                            search(*tree, priority, ctx, q, r2, 0, &got, 0.5);
                            ASSERT_EQ(checkApprox(within, got, ps, q, r2, 0.5), "");
                        }
        }
        seed++;
    }
}

// The nearest-few with eps: the i-th reported within (1 + eps)^2 of the
// true i-th within the radius.
TEST(RadiusSearch, CappedEpsSearchKeepsTheKNearestGuarantee) {
    const int n = 400, dim = 3, m = 6;
    const double eps = 1.0;
    PointSet ps(n, dim);
    fill(ps, Shape::Clustered, 7);
    const auto queries = queriesFor(ps, Shape::Clustered, 7, 5, 20);
    ZELrsSearchContext ctx;
    ZELradiusResult exact, approx;
    for (const TreeKind &kind : {TreeKind{SPLIT_KD, -1, 1}, TreeKind{SPLIT_SL_MIDPT, SHRINK_CENTROID, 4}})
        for (bool priority : {false, true})
            for (const auto &qv : queries) {
                const ZELcoord *q = qv.data();
                std::unique_ptr<ZELkd_tree> tree = makeTree(ps, kind);
                search(*tree, priority, ctx, q, 1.0, m, &exact, 0.0);
                search(*tree, priority, ctx, q, 1.0, m, &approx, eps);
                const std::vector<Neighbour> sure = allWithin(ps.pts(), n, dim, q, 1.0 / 4 * (1 - 1e-12), false);
                ASSERT_GE(approx.idx.size(), std::min<std::size_t>(m, sure.size()));
                for (std::size_t i = 0; i < approx.idx.size(); i++) {
                    ASSERT_LE(approx.dist[i], 1.0);
                    ASSERT_LE(approx.dist[i], 4 * exact.dist[i] * (1 + 1e-12)) << "slot " << i;
                }
            }
}

// The far cell's face holds a point at exactly the radius: a cell at
// distance equal to the radius must still be entered.
TEST(RadiusSearch, RadiusIsInclusiveAtACellFace) {
    OneCutTree t(0.0, 2.0, 2.0);  // the point 2 lies on the high cell's face
    ZELcoord q[1] = {0.0};
    ZELrsSearchContext ctx;
    ZELradiusResult got;
    for (bool priority : {false, true}) {
        EXPECT_EQ(search(t.tree, priority, ctx, q, 4.0, 0, &got, 0.0), 1) << priority;
        EXPECT_EQ(got.idx, std::vector<ZELidx>{1});
        EXPECT_EQ(got.dist, std::vector<ZELdist>{4.0});
        EXPECT_EQ(search(t.tree, priority, ctx, q, std::nextafter(4.0, 0.0), 0, &got, 0.0), 0) << priority;
        // The query's own point, at distance 0, only when asked for.
        ctx.reportZero = true;
        EXPECT_EQ(search(t.tree, priority, ctx, q, 0.0, 0, &got, 0.0), 1) << priority;
        EXPECT_EQ(got.idx, std::vector<ZELidx>{0});
        ctx.reportZero = false;
        EXPECT_EQ(search(t.tree, priority, ctx, q, 0.0, 0, &got, 0.0), 0) << priority;
        EXPECT_EQ(search(t.tree, priority, ctx, q, -1.0, 0, &got, 0.0), 0) << priority;
        EXPECT_EQ(search(t.tree, priority, ctx, q, std::nan(""), 0, &got, 0.0), 0) << priority;
        EXPECT_TRUE(got.idx.empty() && got.dist.empty());
    }
}

TEST(QueryRadius, EveryThreadCountGivesEachQuerysOwnAnswer) {
    struct Case {
        Shape shape;
        int n, nq, dim, bucket, maxCount;
        bool bd, priority, reportZero;
        ZELdist r2;
        double eps;
    } cases[] = {
        {Shape::Uniform, 3000, 2300, 3, 1, 0, false, false, false, 0.01, 0.0},
        {Shape::IntegerGrid, 1500, 1100, 2, 2, 5, true, false, true, 1.0, 0.0},
        {Shape::Clustered, 2000, 900, 4, 3, 0, true, true, true, 0.02, 0.5},
        {Shape::Uniform, 1000, 800, 2, 1, 4, false, true, false, kInf, 0.0},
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
        ZELradiusResult one;
        ZELradiusLists want;
        want.start.assign(1, 0);
        for (int i = 0; i < c.nq; i++) {
            search(*tree, c.priority, ctx, qs[i], c.r2, c.maxCount, &one, c.eps);
            want.start.push_back(want.start.back() + one.idx.size());
            want.idx.insert(want.idx.end(), one.idx.begin(), one.idx.end());
            want.dist.insert(want.dist.end(), one.dist.begin(), one.dist.end());
        }
        for (int threads : {1, 3, 8}) {
            SCOPED_TRACE(::testing::Message() << shapeName(c.shape) << " seed " << seed << " threads " << threads);
            ZELqueryOptions opt;
            opt.threads = threads;
            opt.priority = c.priority;
            opt.eps = c.eps;
            opt.reportZero = c.reportZero;
            ZELradiusLists lists;
            std::vector<int> counts(c.nq, -7);
            ASSERT_TRUE(zelQueryRadius(*tree, qs.pts(), c.nq, c.r2, c.maxCount, &lists, counts.data(), opt));
            ASSERT_EQ(lists.start, want.start);
            ASSERT_EQ(lists.idx, want.idx);
            ASSERT_EQ(lists.dist, want.dist);
            for (int i = 0; i < c.nq; i++) ASSERT_EQ(counts[i], static_cast<int>(want.start[i + 1] - want.start[i]));
            std::vector<int> onlyCounts(c.nq, -7);
            ASSERT_TRUE(zelQueryRadius(*tree, qs.pts(), c.nq, c.r2, c.maxCount, nullptr, onlyCounts.data(), opt));
            ASSERT_EQ(onlyCounts, counts);
        }
        seed += 2;
    }
}

TEST(QueryRadius, StopsWhenTheCheckReportsAnInterrupt) {
    PointSet ps(4000, 3);
    fill(ps, Shape::Uniform, 9);
    PointSet qs(20000, 3);
    fillQueries(qs, ps, 10);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 2, SPLIT_DEFAULT);
    // As the k-nearest driver (search_options_test.cpp): in the ordering,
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
            EXPECT_EQ(stop.calls, whileOrdering ? 1 : 2) << "threads " << threads;
            EXPECT_TRUE(lists.idx.empty() && lists.start == std::vector<std::size_t>{0});
            if (threads == 1 || whileOrdering) {
                EXPECT_EQ(std::count(counts.begin(), counts.end(), -7), qs.n() - (whileOrdering ? 0 : 2))
                    << "threads " << threads << " while ordering " << whileOrdering;
            }
        }
}

// A visit limit ends the search early with what it found so far: points
// truly within the radius, still nearest first.
TEST(RadiusSearch, VisitLimitStopsEarlyWithValidPoints) {
    PointSet ps(3000, 3);
    fill(ps, Shape::Uniform, 31);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 4, SPLIT_DEFAULT);
    const ZELcoord q[3] = {0.5, 0.5, 0.5};
    ZELrsSearchContext ctx;
    ctx.maxPtsVisited = 100;
    ZELradiusResult got;
    for (bool priority : {false, true}) {
        const int count = search(tree, priority, ctx, q, kInf, 0, &got, 0.0);
        EXPECT_GT(count, 0) << priority;
        EXPECT_LT(ctx.ptsVisited, 1000) << priority;
        EXPECT_EQ(count, static_cast<int>(got.idx.size()));
        EXPECT_EQ(checkApprox({}, got, ps, q, kInf, 0.0), "") << priority;
    }
}
