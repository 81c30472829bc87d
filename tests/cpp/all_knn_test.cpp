// The multi-threaded all-nearest-neighbours driver must give exactly what one
// global-state search per row gives, for every thread count.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>
#include <vector>

#include "host/neighbour_job.h"
#include "search/large_k_search.h"
#include "work/thread_start.h"
#include "test_support.h"

using testsupport::PointSet;
using testsupport::Shape;

namespace {

struct Case {
    Shape shape;
    int n, dim, k, bucket;
    bool bd, priority;
    double eps;
};

void expectSameAsPerRowSearch(const Case &c, std::uint32_t seed) {
    PointSet ps(c.n, c.dim);
    testsupport::fill(ps, c.shape, seed);
    ZELkd_tree *tree = c.bd ? new ZELbd_tree(ps.pts(), c.n, c.dim, c.bucket, SPLIT_DEFAULT, SHRINK_SIMPLE)
                            : new ZELkd_tree(ps.pts(), c.n, c.dim, c.bucket, SPLIT_DEFAULT);
    const std::size_t slots = static_cast<std::size_t>(c.n) * c.k;
    std::vector<ZELidx> wantIdx(slots);
    std::vector<ZELdist> wantDist(slots);
    for (int r = 0; r < c.n; r++) {
        if (c.priority)
            tree->zelkPriSearch(ps[r], c.k, &wantIdx[r * c.k], &wantDist[r * c.k], c.eps);
        else
            tree->zelkSearch(ps[r], c.k, &wantIdx[r * c.k], &wantDist[r * c.k], c.eps);
    }
    for (int threads : {1, 2, 7}) {
        SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n " << c.n
                                          << " dim " << c.dim << " k " << c.k << " bucket " << c.bucket
                                          << (c.bd ? " bd" : " kd") << (c.priority ? " priority" : " standard")
                                          << " eps " << c.eps << " threads " << threads);
        ZELallKnnOptions opt;
        opt.threads = threads;
        opt.priority = c.priority;
        opt.eps = c.eps;
        std::vector<ZELidx> idx(slots, -7);
        std::vector<ZELdist> dist(slots, -7);
        ASSERT_TRUE(zelAllKnn(*tree, c.k, idx.data(), dist.data(), opt));
        EXPECT_EQ(idx, wantIdx);
        EXPECT_EQ(dist, wantDist);

        opt.columnMajor = true;
        ASSERT_TRUE(zelAllKnn(*tree, c.k, idx.data(), dist.data(), opt));
        for (int r = 0; r < c.n; r++)
            for (int j = 0; j < c.k; j++) {
                ASSERT_EQ(idx[r + static_cast<std::size_t>(j) * c.n], wantIdx[r * c.k + j]) << "row " << r;
                ASSERT_EQ(dist[r + static_cast<std::size_t>(j) * c.n], wantDist[r * c.k + j]) << "row " << r;
            }
    }
    delete tree;
}

}  // namespace

TEST(AllKnn, MatchesOneSearchPerRowForEveryThreadCount) {
    const Case cases[] = {
        {Shape::Uniform, 3000, 3, 10, 1, false, false, 0.0},
        {Shape::IntegerGrid, 1500, 2, 7, 1, false, false, 0.0},
        {Shape::Clustered, 2000, 4, 5, 3, true, false, 0.0},
        {Shape::Far, 1000, 3, 4, 1, false, true, 0.0},
        {Shape::Uniform, 2000, 8, 6, 2, true, true, 0.5},
        {Shape::Uniform, 50, 3, 50, 1, false, true, 0.0},  // priority search with k = n
        // Repeated rows, whose answers are copied from the first of them.
        {Shape::IntegerGrid, 1200, 1, 5, 1, false, true, 0.0},
        {Shape::IntegerGrid, 1500, 3, 9, 2, true, false, 0.2},
        // Large k, answered with the heap list.
        {Shape::IntegerGrid, 1200, 3, zel_largek::kLargeK, 1, false, false, 0.0},
        {Shape::Clustered, 1500, 3, zel_largek::kLargeK + 100, 2, true, false, 0.3},
        // High dimensions, searched on the packed tree (search/packed_tree.h).
        {Shape::Uniform, 2000, 8, 6, 1, false, false, 0.0},
        {Shape::IntegerGrid, 1500, 9, 4, 3, false, false, 0.5},
        {Shape::Clustered, 1500, 10, zel_largek::kLargeK, 1, false, false, 0.0},
    };
    std::uint32_t seed = 11;
    for (const Case &c : cases) expectSameAsPerRowSearch(c, seed++);
}

TEST(AllKnn, StopsWhenTheCheckReportsAnInterrupt) {
    PointSet ps(20000, 3);
    testsupport::fill(ps, Shape::Uniform, 5);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 1, SPLIT_DEFAULT);
    std::vector<ZELidx> idx(static_cast<std::size_t>(ps.n()) * 3, -7);
    std::vector<ZELdist> dist(idx.size(), -7);
    int calls = 0;
    auto interruptAtSecondCall = [](void *data) { return ++*static_cast<int *>(data) >= 2; };
    for (int threads : {1, 4}) {
        calls = 0;
        ZELallKnnOptions opt;
        opt.threads = threads;
        opt.pacing.visits = 1;  // a clock read after every row,
        opt.pacing.milliseconds = 0;  // and a call at every read
        EXPECT_FALSE(zelAllKnn(tree, 3, idx.data(), dist.data(), opt, interruptAtSecondCall, &calls))
            << "threads " << threads;
        EXPECT_EQ(calls, 2) << "threads " << threads;
        // On the calling thread alone the stop is exact: the rows after the
        // check that reported it stay unanswered. (With workers, how far they
        // got depends on scheduling.)
        if (threads == 1) {
            EXPECT_EQ(std::count(idx.begin(), idx.end(), -7), (ps.n() - 2) * 3);
        }
        std::fill(idx.begin(), idx.end(), -7);
    }
}

// The progress reported before each check: the rows finished so far of
// all of them, never more than are answered, behind by at most a block
// per thread, never going back; the results are those of a run without it.
TEST(AllKnn, ReportsTheRowsFinishedBeforeEachCheck) {
    PointSet ps(5000, 3);
    testsupport::fill(ps, Shape::Uniform, 6);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 1, SPLIT_DEFAULT);
    const std::size_t slots = static_cast<std::size_t>(ps.n()) * 2;
    std::vector<ZELidx> plainIdx(slots);
    std::vector<ZELdist> plainDist(slots);
    ASSERT_TRUE(zelAllKnn(tree, 2, plainIdx.data(), plainDist.data(), ZELallKnnOptions()));

    struct Seen {
        const std::vector<ZELidx> *idx = nullptr;
        bool single = false;
        long long last = 0, reports = 0;
        std::string fault;
    };
    auto record = [](void *data, long long done, long long total) {
        Seen &seen = *static_cast<Seen *>(data);
        seen.reports++;
        if (total != 5000 || done < seen.last || done > total) seen.fault = "bad report " + std::to_string(done);
        // Alone, the calling thread's answered rows are its finished ones
        // plus part of the current block.
        if (seen.single) {
            const long long answered = (static_cast<long long>(seen.idx->size()) -
                                        std::count(seen.idx->begin(), seen.idx->end(), -7)) / 2;
            if (done > answered || answered - done > 256)
                seen.fault = std::to_string(done) + " reported with " + std::to_string(answered) + " answered";
        }
        seen.last = done;
    };
    auto never = [](void *) { return false; };
    for (int threads : {1, 4}) {
        std::vector<ZELidx> idx(slots, -7);
        std::vector<ZELdist> dist(slots, -7);
        Seen seen;
        seen.idx = &idx;
        seen.single = threads == 1;
        ZELallKnnOptions opt;
        opt.threads = threads;
        opt.pacing.visits = 1;
        opt.pacing.milliseconds = 0;
        opt.pacing.progress = record;
        opt.pacing.progressData = &seen;
        EXPECT_TRUE(zelAllKnn(tree, 2, idx.data(), dist.data(), opt, never, nullptr));
        EXPECT_EQ(seen.fault, "") << "threads " << threads;
        EXPECT_GT(seen.reports, 0) << "threads " << threads;
        if (threads == 1) {
            EXPECT_GE(seen.last, ps.n() - 256);
        }
        EXPECT_EQ(idx, plainIdx) << "threads " << threads;
        EXPECT_EQ(dist, plainDist) << "threads " << threads;
    }
}

// The check is paced by the points the searches visit, not by rows: among
// points whose squared distances all underflow to 0 every row visits them
// all (none is at a non-zero distance to stop the scan), on uniform points
// a row visits a handful. (The points differ, or only the first of them
// would be searched and the others given its answer.)
TEST(AllKnn, PacesTheInterruptCheckByPointsVisited) {
    const int n = 5000;
    PointSet equal(n, 3), uniform(n, 3);
    for (int r = 0; r < n; r++) {
        equal.pts()[r][0] = r * 1e-200;
        for (int d = 1; d < 3; d++) equal.pts()[r][d] = 0.5;
    }
    testsupport::fill(uniform, Shape::Uniform, 9);
    ZELallKnnOptions opt;
    opt.pacing.visits = 1000;
    opt.pacing.milliseconds = 0;
    auto countCalls = [](void *data) {
        ++*static_cast<int *>(data);
        return false;
    };
    std::vector<ZELidx> idx(n * 2);
    std::vector<ZELdist> dist(n * 2);
    int equalCalls = 0, uniformCalls = 0;
    ZELkd_tree equalTree(equal.pts(), n, 3, 1, SPLIT_DEFAULT);
    EXPECT_TRUE(zelAllKnn(equalTree, 2, idx.data(), dist.data(), opt, countCalls, &equalCalls));
    ZELkd_tree uniformTree(uniform.pts(), n, 3, 1, SPLIT_DEFAULT);
    EXPECT_TRUE(zelAllKnn(uniformTree, 2, idx.data(), dist.data(), opt, countCalls, &uniformCalls));
    EXPECT_EQ(equalCalls, n);  // every row visited all n points
    EXPECT_GT(uniformCalls, 0);
    EXPECT_LT(uniformCalls, n / 20);
}

TEST(AllKnn, RefusesMoreNeighboursThanPointsForTheStandardSearch) {
    PointSet ps(5, 2);
    testsupport::fill(ps, Shape::Uniform, 3);
    ZELkd_tree tree(ps.pts(), 5, 2);
    std::vector<ZELidx> idx(30);
    std::vector<ZELdist> dist(30);
    ZELallKnnOptions opt;
    EXPECT_EXIT(zelAllKnn(tree, 6, idx.data(), dist.data(), opt), ::testing::ExitedWithCode(1),
                "^ZEL: ERROR------->Requesting more near neighbors than data points<-------------ERROR\n$");
}

// The visit limit comes from the options alone: the global one that
// zelMaxPtsVisit sets for the global-state searches is not read.
TEST(AllKnn, VisitLimitIsTheOptionsOwn) {
    const int n = 1500, dim = 3, k = 6;
    for (Shape shape : {Shape::Uniform, Shape::IntegerGrid}) {
    PointSet ps(n, dim);
    testsupport::fill(ps, shape, 31);
    ZELkd_tree tree(ps.pts(), n, dim, 1, SPLIT_DEFAULT);
    const std::size_t slots = static_cast<std::size_t>(n) * k;
    for (int limit : {0, 20}) {
        std::vector<ZELidx> wantIdx(slots);
        std::vector<ZELdist> wantDist(slots);
        zelMaxPtsVisit(limit);
        for (int r = 0; r < n; r++) tree.zelkSearch(ps[r], k, &wantIdx[r * k], &wantDist[r * k], 0.0);
        zelMaxPtsVisit(limit == 0 ? 5 : 0);  // a different global, which must not count
        for (int threads : {1, 3}) {
            ZELallKnnOptions opt;
            opt.threads = threads;
            opt.maxPtsVisited = limit;
            std::vector<ZELidx> idx(slots, -7);
            std::vector<ZELdist> dist(slots, -7);
            ASSERT_TRUE(zelAllKnn(tree, k, idx.data(), dist.data(), opt));
            EXPECT_EQ(idx, wantIdx) << testsupport::shapeName(shape) << " limit " << limit << " threads " << threads;
            EXPECT_EQ(dist, wantDist) << testsupport::shapeName(shape) << " limit " << limit << " threads " << threads;
        }
    }
    }
    zelMaxPtsVisit(0);
}

// A thread that will not start (the process at its thread limit) is a
// failure the caller gets, after the workers already started have joined;
// the process goes on and the next job runs normally.
TEST(AllKnn, ThreadThatWillNotStartIsReportedAfterTheOthersJoin) {
    PointSet ps(20000, 3);
    testsupport::fill(ps, Shape::Uniform, 41);
    ZELkd_tree tree(ps.pts(), ps.n(), 3, 1, SPLIT_DEFAULT);
    std::vector<ZELidx> idx(static_cast<std::size_t>(ps.n()) * 4);
    std::vector<ZELdist> dist(idx.size());
    ZELallKnnOptions opt;
    opt.threads = 4;
    for (int failing : {1, 3}) {
        zel_threads::failingWorker.store(failing);
        EXPECT_THROW(zelAllKnn(tree, 4, idx.data(), dist.data(), opt), std::system_error) << "worker " << failing;
    }
    zel_threads::failingWorker.store(0);
    EXPECT_TRUE(zelAllKnn(tree, 4, idx.data(), dist.data(), opt));
}

// The zero rule and the cap are the options' own, as they are the query
// driver's: every row's answer is the one its stored point gets as a query.
TEST(AllKnn, ReportZeroAndTheCapAnswerAsTheQueryDriverDoes) {
    PointSet ps(1500, 2);
    testsupport::fill(ps, Shape::IntegerGrid, 37);  // duplicates: neighbours at distance 0
    ZELbd_tree tree(ps.pts(), 1500, 2, 2, SPLIT_DEFAULT, SHRINK_SIMPLE);
    const int k = 6;
    const std::size_t slots = static_cast<std::size_t>(1500) * k;
    ZELmetric manhattan;
    manhattan.kind = ZELmetricKind::L1;
    for (const ZELmetric &metric : {ZELmetric{}, manhattan})
        for (ZELsearchKind search : {ZELsearchKind::Standard, ZELsearchKind::Priority, ZELsearchKind::Brute})
            for (bool reportZero : {false, true})
                for (double cap : {FAR_DISTANCE, 2.0, HUGE_VAL})
                    for (int threads : {1, 3}) {
                        SCOPED_TRACE(::testing::Message()
                                     << "metric " << static_cast<int>(metric.kind) << " search "
                                     << static_cast<int>(search) << " reportZero " << reportZero << " cap " << cap
                                     << " threads " << threads);
                        ZELqueryOptions asked;
                        asked.metric = metric;
                        asked.search = search;
                        asked.reportZero = reportZero;
                        asked.maxDist = cap;
                        asked.unfilledIsMaxDist = false;
                        asked.unfilledDist = -1;
                        asked.threads = threads;
                        asked.maxPtsVisited = 0;
                        std::vector<ZELidx> wantIdx(slots);
                        std::vector<ZELdist> wantDist(slots);
                        ASSERT_TRUE(zelQueryKnn(tree, tree.points, 1500, k, wantIdx.data(), wantDist.data(), asked));

                        ZELallKnnOptions opt;
                        opt.metric = metric;
                        opt.search = search;
                        opt.reportZero = reportZero;
                        opt.maxDist = cap;
                        opt.unfilledDist = -1;
                        opt.threads = threads;
                        std::vector<ZELidx> idx(slots, -7);
                        std::vector<ZELdist> dist(slots, -7);
                        ASSERT_TRUE(zelAllKnn(tree, k, idx.data(), dist.data(), opt));
                        EXPECT_EQ(idx, wantIdx);
                        EXPECT_EQ(dist, wantDist);
                    }
}
