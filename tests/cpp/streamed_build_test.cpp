// Construction reads the points from a compact copy that moves with the
// index entries. It must make exactly the tree, and leave exactly the index
// permutation, that the same recursion makes reading the points through
// the index array, under every rule, tree kind and bucket size, on data
// where most coordinates repeat, some are not numbers (kd-trees), and a
// block of points coincides.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <sstream>
#include <random>

#include "kdtree/build_internal.h"
#include "test_support.h"
#include "tree_sweep.h"

using testsupport::PointSet;

namespace {

void fillRepetitive(PointSet &ps, int n, int dim, std::mt19937 &gen, bool withNaN) {
    for (int i = 0; i < n; i++)
        for (int d = 0; d < dim; d++) {
            ps[i][d] = static_cast<double>(gen() % 5) * 0.25;
            if (withNaN && gen() % 17 == 0) ps[i][d] = std::numeric_limits<double>::quiet_NaN();
        }
    const int block = n / 4;  // coincident points, beyond the rules' own progress
    for (int i = 1; i <= block; i++)
        for (int d = 0; d < dim; d++) ps[i][d] = ps[0][d];
}

// The tree over ps, built by the recursion streamed or not.
ZELkd_tree *buildOne(const testsupport::Build &b, PointSet &ps, int n, int dim, bool streamed) {
    ZELkd_tree *tree = new ZELkd_tree(n, dim, b.bucket);
    tree->points = ps.pts();
    ZELorthRect cell(dim);
    zelEnclRect(ps.pts(), tree->indices, n, dim, cell);
    tree->boxLow = zelCopyPt(dim, cell.low);
    tree->boxHigh = zelCopyPt(dim, cell.high);
    const ZELsplitProc proc = testsupport::procOf(b.split);
    tree->root = b.bd ? zel_build::buildBdTree(ps.pts(), tree->indices, n, dim, b.bucket, cell, proc, b.shrink,
                                               streamed)
                      : zel_build::buildKdTree(ps.pts(), tree->indices, n, dim, b.bucket, cell, proc, streamed);
    return tree;
}

TEST(StreamedBuild, MakesTheTreeAndPermutationOfReadsThroughTheIndex) {
    struct Case {
        int n, dim;
        bool withNaN;
    };
    const Case cases[] = {{400, 1, false}, {300, 2, true}, {500, 3, false}, {300, 3, true}, {200, 8, true},
                          {150, 40, false}};
    std::mt19937 gen(811);
    for (const Case &c : cases) {
        PointSet ps(c.n, c.dim);
        fillRepetitive(ps, c.n, c.dim, gen, c.withNaN);
        for (int bucket : {1, 3}) {
            for (const testsupport::Build &b : testsupport::everyBuild(bucket)) {
                // Not-a-number coordinates in kd-trees only: the centroid
                // rule's loop need not end on them.
                if (c.withNaN && b.bd) continue;
                SCOPED_TRACE(::testing::Message() << "n " << c.n << " dim " << c.dim << " NaN " << c.withNaN
                                                  << " " << testsupport::buildName(b));
                std::unique_ptr<ZELkd_tree> streamed(buildOne(b, ps, c.n, c.dim, true));
                std::unique_ptr<ZELkd_tree> indexed(buildOne(b, ps, c.n, c.dim, false));
                // The dump text, which also names cuts that are not numbers.
                std::ostringstream streamedDump, indexedDump;
                streamed->Dump(BOOL_TRUE, streamedDump);
                indexed->Dump(BOOL_TRUE, indexedDump);
                ASSERT_EQ(streamedDump.str(), indexedDump.str());
                ASSERT_TRUE(std::equal(streamed->indices, streamed->indices + c.n, indexed->indices));
            }
        }
    }
}

}  // namespace
