// get_NN's job (host/neighbour_job.h) answering its rows: through
// zelAllKnn with the job's renumbering mapped back to rows, and by its own
// loop when stopped part way. (get_nn_order_test.cpp checks the loop's
// slots and left-behind state against a row-by-row loop.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "host/neighbour_job.h"
#include "test_support.h"

using testsupport::PointSet;
using testsupport::Shape;

// The R package's multi-threaded road: get_NN's job, its points renumbered in
// leaf order, answered by zelAllKnn with the rows mapped back.
TEST(NeighbourJob, QueryAllGivesGetNNsAnswerOnEveryThreadCount) {
    const int n = 2500, dim = 3, k = 8;
    PointSet ps(n, dim);
    testsupport::fill(ps, Shape::IntegerGrid, 21);  // duplicates and ties
    std::vector<double> matrix(static_cast<std::size_t>(n) * (dim + 1), 0.0);
    for (int r = 0; r < n; r++)
        for (int d = 0; d < dim; d++) matrix[static_cast<std::size_t>(d) * n + r] = ps[r][d];
    std::vector<int> mask(dim, 1);
    int kk = k, ncol = dim + 1, nrow = n, dd = dim;
    std::vector<int> wantIdx(static_cast<std::size_t>(n) * k);
    std::vector<double> wantDist(wantIdx.size());
    get_NN(matrix.data(), mask.data(), &dd, &kk, &ncol, &nrow, wantIdx.data(), wantDist.data());

    std::vector<const double *> columns;
    for (int d = 0; d < dim; d++) columns.push_back(&matrix[static_cast<std::size_t>(d) * n]);
    for (int threads : {1, 3}) {
        zel_host::NeighbourJob job(columns.data(), dim, n);
        job.build();
        ZELallKnnOptions opt;
        opt.threads = threads;
        opt.columnMajor = true;
        opt.indexBase = 1;
        opt.euclidean = true;
        opt.unfilledIndex = 0;
        opt.unfilledDist = std::sqrt(FAR_DISTANCE);
        std::vector<int> idx(wantIdx.size(), -7);
        std::vector<double> dist(wantIdx.size(), -7);
        ASSERT_TRUE(job.queryAll(k, opt, idx.data(), dist.data()));
        for (int r = 0; r < n; r++)
            for (int j = 0; j < k; j++) {
                const std::size_t got = r + static_cast<std::size_t>(j) * n, want = r * static_cast<std::size_t>(k) + j;
                ASSERT_EQ(idx[got], wantIdx[want]) << "threads " << threads << " row " << r << " rank " << j;
                ASSERT_EQ(dist[got], wantDist[want]) << "threads " << threads << " row " << r << " rank " << j;
            }
        // The numbering is the job's: a caller's own is refused, not overwritten.
        const std::vector<ZELidx> identity(n, 0);
        opt.rowOfPoint = identity.data();
        EXPECT_THROW(job.queryAll(k, opt, idx.data(), dist.data()), std::invalid_argument);
    }
}

// get_NN's loop stopped by its interrupt check: every row it answered
// holds its whole answer, the others are untouched.
TEST(NeighbourJob, StoppedQueryLeavesAnsweredRowsWhole) {
    const int n = 20000, dim = 3, k = 4;
    PointSet ps(n, dim);
    testsupport::fill(ps, Shape::Uniform, 23);
    std::vector<double> matrix(static_cast<std::size_t>(n) * dim);
    for (int r = 0; r < n; r++)
        for (int d = 0; d < dim; d++) matrix[static_cast<std::size_t>(d) * n + r] = ps[r][d];
    std::vector<const double *> columns;
    for (int d = 0; d < dim; d++) columns.push_back(&matrix[static_cast<std::size_t>(d) * n]);
    const std::size_t slots = static_cast<std::size_t>(n) * k;
    std::vector<int> wantIdx(slots), idx(slots, -7);
    std::vector<double> wantDist(slots), dist(slots, -7);
    {
        zel_host::NeighbourJob job(columns.data(), dim, n);
        job.build();
        ASSERT_TRUE(job.query(k, wantIdx.data(), wantDist.data()));
    }
    zel_host::NeighbourJob job(columns.data(), dim, n);
    job.build();
    // The check comes after about 16384 points visited: a few hundred rows.
    auto stopAtOnce = [](void *) { return true; };
    ASSERT_FALSE(job.query(k, idx.data(), dist.data(), stopAtOnce, nullptr));
    int answered = 0;
    for (int r = 0; r < n; r++) {
        const std::size_t first = static_cast<std::size_t>(r) * k;
        const bool untouched = std::all_of(&idx[first], &idx[first] + k, [](int v) { return v == -7; });
        if (untouched) continue;
        answered++;
        for (int j = 0; j < k; j++) {
            ASSERT_EQ(idx[first + j], wantIdx[first + j]) << "row " << r << " rank " << j;
            ASSERT_EQ(dist[first + j], wantDist[first + j]) << "row " << r << " rank " << j;
        }
    }
    EXPECT_GT(answered, 0);
    EXPECT_LT(answered, n);
}

// The package's routines build the job's tree without its point array
// (TreeConfig::pointArray), the tree then reading the job's rows. Every
// search they make of it must give, bit for bit, what the same tree with
// the array gives: each k-nearest search kind and metric through
// queryAll, the packed walk (8-D), the heap list (large k), the scan, and
// zelQueryRadius and zelQueryKnn with the job's own points as queries; and
// its dump must list the same points.
TEST(NeighbourJob, TreeWithoutPointArrayAnswersAsTheTreeWithIt) {
    struct Case {
        int n, dim, k;
        bool bd;
        int bucket;
        ZELsearchKind search;
        ZELmetricKind metric;
        double eps;
        int maxPtsVisited;
    };
    const Case cases[] = {
        {3000, 3, 8, false, 1, ZELsearchKind::Standard, ZELmetricKind::L2, 0.0, 0},
        {3000, 3, 8, false, 16, ZELsearchKind::Standard, ZELmetricKind::L1, 0.0, 0},
        {3000, 3, 5, true, 4, ZELsearchKind::Priority, ZELmetricKind::L2, 0.5, 0},
        {3000, 2, 6, false, 8, ZELsearchKind::Priority, ZELmetricKind::Linf, 0.0, 0},
        {3000, 3, 7, false, 1, ZELsearchKind::Standard, ZELmetricKind::L2, 0.0, 40},
        {4000, 8, 10, false, 1, ZELsearchKind::Standard, ZELmetricKind::L2, 0.0, 0},
        {4000, 8, 10, false, 8, ZELsearchKind::Standard, ZELmetricKind::L1, 0.2, 0},
        {2000, 3, 600, false, 16, ZELsearchKind::Standard, ZELmetricKind::L2, 0.0, 0},
        {2000, 16, 10, false, 16, ZELsearchKind::Brute, ZELmetricKind::L2, 0.0, 0},
    };
    for (const Case &c : cases) {
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.dim <= 3 ? Shape::IntegerGrid : Shape::Uniform, 40 + c.dim);
        std::vector<double> matrix(static_cast<std::size_t>(c.n) * c.dim);
        std::vector<const double *> columns;
        for (int d = 0; d < c.dim; d++) {
            for (int r = 0; r < c.n; r++) matrix[static_cast<std::size_t>(d) * c.n + r] = ps[r][d];
            columns.push_back(&matrix[static_cast<std::size_t>(d) * c.n]);
        }
        zel_host::NeighbourJob::TreeConfig config;
        config.bdTree = c.bd;
        config.bucketSize = c.bucket;
        zel_host::NeighbourJob withArray(columns.data(), c.dim, c.n);
        withArray.build(config);
        config.pointArray = false;
        zel_host::NeighbourJob withRows(columns.data(), c.dim, c.n);
        withRows.build(config);
        SCOPED_TRACE(testing::Message() << "n " << c.n << " dim " << c.dim << " bucket " << c.bucket << " bd " << c.bd);
        ASSERT_EQ(withRows.tree().points, nullptr);
        ASSERT_EQ(withRows.points(), nullptr);
        ASSERT_EQ(withRows.tree().pointRows, withRows.point(0));
        EXPECT_THROW(withRows.query(c.k, nullptr, nullptr), std::logic_error);
        // The same tree over the same points, listed from the rows.
        std::ostringstream wantDump, dump;
        withArray.tree().Dump(BOOL_TRUE, wantDump);
        withRows.tree().Dump(BOOL_TRUE, dump);
        ASSERT_EQ(dump.str(), wantDump.str());

        ZELallKnnOptions opt;
        opt.search = c.search;
        opt.metric.kind = c.metric;
        opt.eps = c.eps;
        opt.maxPtsVisited = c.maxPtsVisited;
        const std::size_t slots = static_cast<std::size_t>(c.n) * c.k;
        for (int threads : {1, 3}) {
            opt.threads = threads;
            std::vector<int> wantIdx(slots), idx(slots, -7);
            std::vector<double> wantDist(slots), dist(slots, -7);
            ASSERT_TRUE(withArray.queryAll(c.k, opt, wantIdx.data(), wantDist.data()));
            ASSERT_TRUE(withRows.queryAll(c.k, opt, idx.data(), dist.data()));
            ASSERT_EQ(idx, wantIdx) << "threads " << threads;
            for (std::size_t s = 0; s < slots; s++)
                ASSERT_EQ(std::memcmp(&dist[s], &wantDist[s], sizeof(double)), 0) << "threads " << threads << " slot " << s;
        }

        // The job's points as queries: radius counts and lists, and zelQueryKnn.
        std::vector<ZELpoint> made, kept;
        const ZELpointArray rowQueries = withRows.pointArray(made);
        const ZELpointArray arrayQueries = withArray.pointArray(kept);
        ASSERT_TRUE(kept.empty());
        ASSERT_EQ(made.size(), static_cast<std::size_t>(c.n));
        for (int i = 0; i < c.n; i++) ASSERT_EQ(rowQueries[i], withRows.point(i));
        ZELqueryOptions qopt;
        qopt.metric.kind = c.metric;
        qopt.search = c.search;
        qopt.threads = 2;
        qopt.reportZero = true;
        const ZELdist sqRadius = c.dim <= 3 ? 4.0 : 0.5;
        std::vector<int> wantCounts(static_cast<std::size_t>(c.n)), counts(wantCounts.size(), -1);
        ZELradiusLists wantLists, lists;
        ASSERT_TRUE(zelQueryRadius(withArray.tree(), arrayQueries, c.n, sqRadius, 0, &wantLists, wantCounts.data(), qopt));
        ASSERT_TRUE(zelQueryRadius(withRows.tree(), rowQueries, c.n, sqRadius, 0, &lists, counts.data(), qopt));
        EXPECT_EQ(counts, wantCounts);
        EXPECT_EQ(lists.start, wantLists.start);
        EXPECT_EQ(lists.idx, wantLists.idx);
        EXPECT_EQ(lists.dist, wantLists.dist);
        const int qk = std::min(c.k, 20);
        std::vector<int> wantIdx(static_cast<std::size_t>(c.n) * qk), idx(wantIdx.size(), -7);
        std::vector<double> wantDist(wantIdx.size()), dist(wantIdx.size(), -7);
        qopt.reportZero = false;
        ASSERT_TRUE(zelQueryKnn(withArray.tree(), arrayQueries, c.n, qk, wantIdx.data(), wantDist.data(), qopt));
        ASSERT_TRUE(zelQueryKnn(withRows.tree(), rowQueries, c.n, qk, idx.data(), dist.data(), qopt));
        EXPECT_EQ(idx, wantIdx);
        EXPECT_EQ(dist, wantDist);
    }
}
