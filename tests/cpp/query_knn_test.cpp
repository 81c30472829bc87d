// The threaded query driver zelQueryKnn: each query gets exactly its own
// context search's answer, in the form asked, on every thread count; the
// interrupt check is paced by the work done and stops the job. (The pacing
// test covers zelQueryRadius too.)

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include "option_reference.h"
#include "search/large_k_search.h"
#include "search_cases.h"

using namespace testsupport;

namespace {

const ZELdist kInf = std::numeric_limits<ZELdist>::infinity();

}  // namespace

TEST(QueryKnn, EveryThreadCountGivesEachQuerysOwnAnswer) {
    struct Case {
        Shape shape;
        int n, nq, dim, k, bucket;
        bool bd, priority, reportZero;
        ZELdist cap;
        double eps;
        int limit = 0;  // visit limit
    } cases[] = {
        {Shape::Uniform, 3000, 2100, 3, 10, 1, false, false, false, FAR_DISTANCE, 0.0},
        {Shape::Uniform, 3000, 2100, 3, 10, 1, false, false, false, FAR_DISTANCE, 0.0, 25},
        {Shape::IntegerGrid, 1500, 1300, 2, 7, 2, true, true, true, kInf, 0.0, 40},
        {Shape::IntegerGrid, 1500, 1300, 2, 7, 2, true, false, true, kInf, 0.0},
        {Shape::IntegerGrid, 2000, 1800, 3, 6, 1, false, true, false, FAR_DISTANCE, 0.0},  // repeated queries
        // Enough queries for the repeats to be found on several threads.
        {Shape::IntegerGrid, 2000, 12000, 3, 6, 1, false, false, false, FAR_DISTANCE, 0.0},
        // Large k, answered with the heap list.
        {Shape::IntegerGrid, 1000, 700, 3, zel_largek::kLargeK, 1, false, false, true, kInf, 0.0},
        {Shape::Far, 1200, 500, 2, zel_largek::kLargeK + 50, 3, true, false, false, FAR_DISTANCE, 0.1},
        {Shape::Far, 1200, 900, 3, 4, 1, false, true, false, kInf, 0.0},
        {Shape::Clustered, 2000, 1000, 4, 5, 3, true, true, true, 0.02, 0.5},
        // Many dimensions, searched on the packed tree, with every option.
        {Shape::Uniform, 2000, 1500, 8, 6, 1, false, false, true, 0.3, 0.0},
        {Shape::Uniform, 2000, 1500, 8, 6, 1, false, false, false, FAR_DISTANCE, 0.0, 60},
        {Shape::IntegerGrid, 1500, 1200, 9, 5, 2, false, false, false, kInf, 0.5},
        {Shape::Clustered, 1200, 900, 10, zel_largek::kLargeK, 1, false, false, true, FAR_DISTANCE, 0.0},
    };
    std::uint32_t seed = 80;
    for (const Case &c : cases) {
        PointSet ps(c.n, c.dim);
        fill(ps, c.shape, seed);
        PointSet qs(c.nq, c.dim);
        fillQueries(qs, ps, seed + 1);
        std::unique_ptr<ZELkd_tree> tree = makeTree(ps, {SPLIT_DEFAULT, c.bd ? SHRINK_DEFAULT : -1, c.bucket});
        const std::size_t slots = static_cast<std::size_t>(c.nq) * c.k;
        std::vector<ZELidx> wantIdx(slots);
        std::vector<ZELdist> wantDist(slots);
        Searcher s(*tree, c.priority, c.k);
        s.maxPtsVisited = c.limit;
        for (int i = 0; i < c.nq; i++)
            s.run(qs[i], c.k, &wantIdx[i * c.k], &wantDist[i * c.k], c.eps, c.reportZero, c.cap);
        // The limit is the options' own: a different global one must not count.
        zelMaxPtsVisit(c.limit == 0 ? 5 : 0);
        for (int threads : {1, 2, 7})
            for (bool columnMajor : {false, true}) {
                SCOPED_TRACE(::testing::Message() << shapeName(c.shape) << " seed " << seed << " threads " << threads
                                                  << " columnMajor " << columnMajor);
                ZELqueryOptions opt;
                opt.threads = threads;
                opt.priority = c.priority;
                opt.eps = c.eps;
                opt.reportZero = c.reportZero;
                opt.maxDist = c.cap;
                opt.maxPtsVisited = c.limit;
                opt.columnMajor = columnMajor;
                std::vector<ZELidx> idx(slots, -7);
                std::vector<ZELdist> dist(slots, -7);
                ASSERT_TRUE(zelQueryKnn(*tree, qs.pts(), c.nq, c.k, idx.data(), dist.data(), opt));
                for (int i = 0; i < c.nq; i++)
                    for (int j = 0; j < c.k; j++) {
                        const std::size_t slot = columnMajor ? i + static_cast<std::size_t>(j) * c.nq : i * c.k + j;
                        ASSERT_EQ(idx[slot], wantIdx[i * c.k + j]) << "query " << i << " rank " << j;
                        ASSERT_EQ(dist[slot], wantDist[i * c.k + j]) << "query " << i << " rank " << j;
                    }
            }
        zelMaxPtsVisit(0);
        seed += 2;
    }
}

TEST(QueryKnn, StopsWhenTheCheckReportsAnInterrupt) {
    PointSet ps(5000, 3);
    fill(ps, Shape::Uniform, 5);
    PointSet qs(20000, 3);
    fillQueries(qs, ps, 6);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 1, SPLIT_DEFAULT);
    std::vector<ZELidx> idx(static_cast<std::size_t>(qs.n()) * 3, -7);
    std::vector<ZELdist> dist(idx.size(), -7);
    // Told to stop while the queries are put in leaf order (the first
    // call), nothing is answered; told at the second call of the searches
    // (the progress report comes just before each of those), the calling
    // thread alone stops right after that query.
    for (bool whileOrdering : {true, false})
        for (int threads : {1, 4}) {
            std::fill(idx.begin(), idx.end(), -7);
            StopAtCall stop;
            stop.searchesOnly = !whileOrdering;
            ZELqueryOptions opt;
            opt.threads = threads;
            opt.pacing.visits = 1;  // a clock read after every query,
            opt.pacing.milliseconds = 0;  // and a call at every read
            stop.hook(opt.pacing);
            EXPECT_FALSE(zelQueryKnn(tree, qs.pts(), qs.n(), 3, idx.data(), dist.data(), opt, StopAtCall::ask, &stop))
                << "threads " << threads;
            EXPECT_EQ(stop.calls, whileOrdering ? 1 : 2) << "threads " << threads;
            if (threads == 1 || whileOrdering) {
                EXPECT_EQ(std::count(idx.begin(), idx.end(), -7), (qs.n() - (whileOrdering ? 0 : 2)) * 3)
                    << "threads " << threads << " while ordering " << whileOrdering;
            }
        }
}

// Both drivers pace the check by the points their searches visit, not by
// queries (a query among n points at squared distance 0 from it scans all
// n, none being at a non-zero distance; among uniform points it visits a
// handful), and report the queries finished before each
// check.
TEST(QueryDrivers, PaceTheCheckByPointsVisitedAndReportTheQueriesFinished) {
    const int n = 3000, nq = 2000;
    PointSet equal(n, 3), uniform(n, 3), atEqual(nq, 3), qs(nq, 3);
    // Points and queries that differ (repeated queries are searched once),
    // but whose squared distances all underflow to 0.
    for (int r = 0; r < n; r++) {
        equal[r][0] = r * 1e-200;
        for (int d = 1; d < 3; d++) equal[r][d] = 0.5;
    }
    for (int i = 0; i < nq; i++) {
        atEqual[i][0] = (i + 0.5) * 1e-200;
        for (int d = 1; d < 3; d++) atEqual[i][d] = 0.5;
    }
    fill(uniform, Shape::Uniform, 12);
    fill(qs, Shape::Uniform, 13);
    struct Seen {
        int calls = 0;
        long long last = 0;
        bool fault = false, reported = false;
    };
    // The searches' calls only (each follows a progress report), not those
    // while the queries are put in order.
    auto countCall = [](void *data) {
        Seen &seen = *static_cast<Seen *>(data);
        if (seen.reported) seen.calls++;
        seen.reported = false;
        return false;
    };
    auto record = [](void *data, long long done, long long total) {
        Seen &seen = *static_cast<Seen *>(data);
        if (total != 2000 || done < seen.last || done > total) seen.fault = true;
        seen.last = done;
        seen.reported = true;
    };
    std::vector<ZELidx> idx(nq * 2);
    std::vector<ZELdist> dist(nq * 2);
    for (bool radius : {false, true}) {
        Seen onEqual, onUniform;
        for (Seen *seen : {&onEqual, &onUniform}) {
            const bool onEqualPoints = seen == &onEqual;
            ZELkd_tree tree((onEqualPoints ? equal : uniform).pts(), n, 3, 1, SPLIT_DEFAULT);
            ZELpointArray queries = (onEqualPoints ? atEqual : qs).pts();
            ZELqueryOptions opt;
            opt.pacing.visits = 1000;
            opt.pacing.milliseconds = 0;
            opt.pacing.progress = record;
            opt.pacing.progressData = seen;
            ZELradiusLists lists;
            const bool done = radius ? zelQueryRadius(tree, queries, nq, 0.01, 0, &lists, nullptr, opt, countCall, seen)
                                     : zelQueryKnn(tree, queries, nq, 2, idx.data(), dist.data(), opt, countCall, seen);
            EXPECT_TRUE(done) << "radius " << radius;
            EXPECT_FALSE(seen->fault) << "radius " << radius;
            EXPECT_GE(seen->last, nq - 256) << "radius " << radius;
        }
        EXPECT_EQ(onEqual.calls, nq) << "radius " << radius;  // every query visited all n points
        EXPECT_GT(onUniform.calls, 0) << "radius " << radius;
        EXPECT_LT(onUniform.calls, nq / 20) << "radius " << radius;
    }
}

TEST(QueryKnn, RefusesMoreNeighboursThanPointsForTheStandardSearch) {
    PointSet ps(5, 2);
    fill(ps, Shape::Uniform, 3);
    ZELkd_tree tree(ps.pts(), 5, 2);
    std::vector<ZELidx> idx(12);
    std::vector<ZELdist> dist(12);
    ZELqueryOptions opt;
    EXPECT_EXIT(zelQueryKnn(tree, ps.pts(), 2, 6, idx.data(), dist.data(), opt), ::testing::ExitedWithCode(1),
                "^ZEL: ERROR------->Requesting more near neighbors than data points<-------------ERROR\n$");
    // The priority search takes k above the point count: surplus slots unfilled.
    opt.priority = true;
    opt.maxDist = kInf;
    ASSERT_TRUE(zelQueryKnn(tree, ps.pts(), 2, 6, idx.data(), dist.data(), opt));
    EXPECT_EQ(idx[5], NO_INDEX);
    EXPECT_EQ(dist[5], kInf);
    EXPECT_EQ(idx[4], NO_INDEX);  // the query's own point is left out
    EXPECT_NE(idx[3], NO_INDEX);
}

// Options made after zelMaxPtsVisit carry its limit, so a caller that set
// the global one for the query drivers gets the answers it always got; the
// global's later value does not count.
TEST(QueryKnn, NewOptionsTakeTheGlobalVisitLimit) {
    PointSet ps(1500, 3);
    fill(ps, Shape::Uniform, 61);
    PointSet qs(700, 3);
    fillQueries(qs, ps, 62);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 1, SPLIT_DEFAULT);
    const int k = 5, limit = 12;
    const std::size_t slots = static_cast<std::size_t>(qs.n()) * k;
    std::vector<ZELidx> wantIdx(slots), idx(slots);
    std::vector<ZELdist> wantDist(slots), dist(slots);
    Searcher s(tree, false, k);
    s.maxPtsVisited = limit;
    for (int i = 0; i < qs.n(); i++) s.run(qs[i], k, &wantIdx[i * k], &wantDist[i * k], 0.0, false, FAR_DISTANCE);
    zelMaxPtsVisit(limit);
    const ZELqueryOptions opt;
    zelMaxPtsVisit(0);
    ASSERT_TRUE(zelQueryKnn(tree, qs.pts(), qs.n(), k, idx.data(), dist.data(), opt));
    EXPECT_EQ(idx, wantIdx);
    EXPECT_EQ(dist, wantDist);
}
