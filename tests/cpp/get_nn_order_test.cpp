// get_NN renumbers the points in the tree's leaf order and answers the
// rows in that order. Its output, and the search state it leaves behind,
// must be exactly those of one zelkSearch per row, row after row, on a tree
// over the rows as given: the same neighbours in the same slots, ties
// included.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "search/large_k_search.h"
#include "test_support.h"

using namespace testsupport;

namespace {

struct Case {
    Shape shape;
    int n, dim, k, visitLimit;
    std::uint32_t seed;
};

TEST(GetNNOrder, SameSlotsAndStateAsARowByRowLoop) {
    const Case cases[] = {
        {Shape::Uniform, 2000, 3, 10, 0, 11},   {Shape::Uniform, 1500, 2, 1, 0, 12},
        {Shape::Uniform, 800, 8, 5, 0, 13},     {Shape::IntegerGrid, 1200, 2, 10, 0, 14},
        {Shape::IntegerGrid, 900, 3, 7, 0, 15}, {Shape::IntegerGrid, 300, 1, 4, 0, 16},
        {Shape::Clustered, 1500, 3, 10, 0, 17}, {Shape::Far, 600, 2, 6, 0, 18},
        {Shape::Uniform, 1000, 3, 10, 25, 19},  {Shape::IntegerGrid, 700, 3, 5, 9, 20},
        {Shape::Uniform, 1, 2, 1, 0, 21},       {Shape::Uniform, 40, 3, 40, 0, 22},
        // Large k, answered with the heap list but the last row.
        {Shape::IntegerGrid, 1000, 2, zel_largek::kLargeK, 0, 23},
        {Shape::Uniform, 1200, 3, zel_largek::kLargeK + 90, 300, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << shapeName(c.shape) << " seed " << c.seed << " n " << c.n << " dim "
                                          << c.dim << " k " << c.k << " visit limit " << c.visitLimit
                                          << " rule SPLIT_DEFAULT bucket 1");
        PointSet ps(c.n, c.dim);
        fill(ps, c.shape, c.seed);
        zelMaxPtsVisit(c.visitLimit);

        // get_NN's matrix has one more column, which it never reads.
        int ncol = c.dim + 1, nrow = c.n, dim = c.dim, k = c.k;
        std::vector<double> matrix(static_cast<std::size_t>(nrow) * ncol, -1.0);
        for (int r = 0; r < nrow; r++)
            for (int d = 0; d < dim; d++) matrix[static_cast<std::size_t>(d) * nrow + r] = ps[r][d];
        std::vector<int> mask(ncol, 1);
        std::vector<int> index(static_cast<std::size_t>(nrow) * k);
        std::vector<double> dist(static_cast<std::size_t>(nrow) * k);
        get_NN(matrix.data(), mask.data(), &dim, &k, &ncol, &nrow, index.data(), dist.data());
        const int visitedAfter = ZELptsVisited, dimAfter = ZELkdDim;
        const double errAfter = ZELkdMaxErr;

        ZELkd_tree tree(ps.pts(), c.n, c.dim, 1, SPLIT_DEFAULT);
        std::vector<ZELidx> idx(k);
        std::vector<ZELdist> dd(k);
        int mismatches = 0;
        for (int r = 0; r < c.n && mismatches < 3; r++) {
            tree.zelkSearch(ps[r], k, idx.data(), dd.data(), 0.0);
            for (int j = 0; j < k; j++) {
                const std::size_t s = static_cast<std::size_t>(r) * k + j;
                if (index[s] != idx[j] + 1 || dist[s] != std::sqrt(dd[j])) {
                    ADD_FAILURE() << "row " << r << " slot " << j << ": get_NN gives row " << index[s] << " at "
                                  << dist[s] << ", the row loop row " << idx[j] + 1 << " at " << std::sqrt(dd[j]);
                    mismatches++;
                }
            }
        }
        EXPECT_EQ(visitedAfter, ZELptsVisited);
        EXPECT_EQ(dimAfter, ZELkdDim);
        EXPECT_EQ(errAfter, ZELkdMaxErr);
    }
    zelMaxPtsVisit(0);
}

}  // namespace
