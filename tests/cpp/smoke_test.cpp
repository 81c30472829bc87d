/*
 * Builds a tree over three 1-d points and checks that a search from the first skips itself and
 * reports squared distances.
 */
#include <gtest/gtest.h>

#include "veltharix.h"

TEST(Smoke, BuildsAndSearchesATinyTree) {
    ZELpointArray pts = zelAllocPts(3, 1);
    pts[0][0] = 0;
    pts[1][0] = 1;
    pts[2][0] = 3;
    ZELkd_tree tree(pts, 3, 1);
    ZELidx idx[2];
    ZELdist dist[2];
    tree.zelkSearch(pts[0], 2, idx, dist);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(dist[0], 1.0);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(dist[1], 9.0);
    zelDeallocPts(pts);
}
