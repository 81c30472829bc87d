// get_NN's job (host/neighbour_job.h) answering its rows: through
// zelAllKnn with the job's renumbering mapped back to rows, and by its own
// loop when stopped part way. (get_nn_order_test.cpp checks the loop's
// slots and left-behind state against a row-by-row loop.)

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
