// get_NN's job renumbers its points in the tree's leaf order after the
// build. Whichever way it gets there (keeping the build's own leaf-ordered
// copy of the coordinates, or permuting its coordinates afterwards), it must
// leave exactly this: point i is row indices[i] of the tree built over the
// rows as given, with the same bits, rowOf[i] is that row, the tree's index
// array is the identity, and the tree is the same tree.

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "host/neighbour_job.h"
#include "test_support.h"

using testsupport::PointSet;

namespace {

// Coordinates from a few values, so that points coincide, lie on cut
// planes and carry both signed zeros, mixed with uniform ones; not-a-number
// coordinates when withNaN.
void fillMixed(PointSet &ps, std::mt19937 &gen, bool withNaN) {
    const double picks[] = {-0.0, 0.0, 0.5, -0.25, 1.0};
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int i = 0; i < ps.n(); i++)
        for (int d = 0; d < ps.dim(); d++) {
            const unsigned roll = gen() % 8;
            ps[i][d] = roll < 5 ? picks[roll] : unit(gen);
            if (withNaN && gen() % 23 == 0) ps[i][d] = std::numeric_limits<double>::quiet_NaN();
        }
}

std::string dumpOf(ZELkd_tree &tree) {
    std::ostringstream out;
    tree.Dump(BOOL_TRUE, out);
    return out.str();
}

struct Case {
    int n, dim;
    bool bd;
    ZELsplitRule split;
    ZELshrinkRule shrink;
    int bucket, threads;
    bool withNaN;
};

TEST(JobLeafOrder, LeavesThePointsOfTheTreeInItsIndexOrder) {
    const Case cases[] = {
        {3000, 3, false, SPLIT_DEFAULT, SHRINK_NONE, 1, 1, false},
        {3000, 3, false, SPLIT_DEFAULT, SHRINK_NONE, 1, 1, true},
        {2000, 2, false, SPLIT_KD, SHRINK_NONE, 4, 1, true},
        {2000, 5, false, SPLIT_SL_FAIR, SHRINK_NONE, 2, 1, false},
        {2000, 3, true, SPLIT_SL_MIDPT, SHRINK_SIMPLE, 1, 1, false},
        {2000, 2, true, SPLIT_MIDPT, SHRINK_CENTROID, 3, 1, false},
        {50000, 3, false, SPLIT_DEFAULT, SHRINK_NONE, 1, 3, true},  // big enough to use threads
        {60000, 3, true, SPLIT_DEFAULT, SHRINK_SIMPLE, 2, 3, false},
        {6, 3, false, SPLIT_DEFAULT, SHRINK_NONE, 8, 1, true},  // one leaf: nothing streamed
        {1, 2, true, SPLIT_DEFAULT, SHRINK_DEFAULT, 1, 1, false},
    };
    std::mt19937 gen(4409);
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " dim " << c.dim << (c.bd ? " bd" : " kd") << " split "
                                          << c.split << " shrink " << c.shrink << " bucket " << c.bucket
                                          << " threads " << c.threads << " NaN " << c.withNaN);
        PointSet rows(c.n, c.dim);
        fillMixed(rows, gen, c.withNaN);
        std::vector<double> matrix(static_cast<std::size_t>(c.n) * c.dim);
        std::vector<const double *> columns;
        for (int d = 0; d < c.dim; d++) {
            for (int r = 0; r < c.n; r++) matrix[static_cast<std::size_t>(d) * c.n + r] = rows[r][d];
            columns.push_back(&matrix[static_cast<std::size_t>(d) * c.n]);
        }

        zel_host::NeighbourJob job(columns.data(), c.dim, c.n);
        zel_host::NeighbourJob::TreeConfig config;
        config.bdTree = c.bd;
        config.split = c.split;
        config.shrink = c.shrink;
        config.bucketSize = c.bucket;
        config.threads = c.threads;
        ASSERT_TRUE(job.build(config));

        // The same tree over the rows as given, then renumbered by hand.
        std::unique_ptr<ZELkd_tree> want(
            c.bd ? new ZELbd_tree(rows.pts(), c.n, c.dim, c.bucket, c.split, c.shrink)
                 : new ZELkd_tree(rows.pts(), c.n, c.dim, c.bucket, c.split));
        PointSet leafOrdered(c.n, c.dim);
        for (int i = 0; i < c.n; i++) {
            const ZELidx row = want->indices[i];
            std::memcpy(leafOrdered[i], rows[row], sizeof(ZELcoord) * c.dim);
            ASSERT_EQ(job.rowOf()[i], row) << "point " << i;
            ASSERT_EQ(std::memcmp(job.points()[i], rows[row], sizeof(ZELcoord) * c.dim), 0) << "point " << i;
            ASSERT_EQ(job.tree().indices[i], i) << "point " << i;
        }
        want->points = leafOrdered.pts();
        for (int i = 0; i < c.n; i++) want->indices[i] = i;
        EXPECT_EQ(dumpOf(job.tree()), dumpOf(*want));
    }
}

}  // namespace
