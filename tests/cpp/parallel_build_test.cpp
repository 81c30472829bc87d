// Built on several threads, a tree is the one-thread tree: the same dump
// text and the same index permutation, under every rule, tree kind and
// bucket size, on points in general position and on data full of
// duplicates. Subtrees get threads of their own down to 16 points, so
// that small sets already take the parallel road at many cuts.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "test_support.h"
#include "tree_checker.h"
#include "tree_sweep.h"

using testsupport::PointSet;

namespace {

std::string dumpOf(ZELkd_tree &tree) {
    std::ostringstream out;
    tree.Dump(BOOL_TRUE, out);
    return out.str();
}

ZELkd_tree *buildWith(const testsupport::Build &b, PointSet &ps, int n, int dim, const ZELbuildOptions &opt) {
    if (b.bd) return new ZELbd_tree(ps.pts(), n, dim, b.bucket, b.split, b.shrink, opt);
    return new ZELkd_tree(ps.pts(), n, dim, b.bucket, b.split, opt);
}

TEST(ParallelBuild, EveryThreadCountMakesTheOneThreadTree) {
    struct Case {
        const char *name;
        int n, dim, levels;  // levels > 0: coordinates on a grid of that many values
    };
    const Case cases[] = {{"uniform", 3000, 3, 0}, {"grid", 2000, 2, 6}, {"grid", 1500, 4, 3}};
    std::mt19937 gen(907);
    for (const Case &c : cases) {
        PointSet ps(c.n, c.dim);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < c.n; i++)
            for (int d = 0; d < c.dim; d++)
                ps[i][d] = c.levels > 0 ? static_cast<double>(gen() % c.levels) : unit(gen);
        for (int bucket : {1, 4}) {
            for (const testsupport::Build &b : testsupport::everyBuild(bucket)) {
                std::unique_ptr<ZELkd_tree> single(testsupport::makeTree(b, ps.pts(), c.n, c.dim));
                const std::string want = dumpOf(*single);
                for (int threads : {1, 2, 7}) {
                    SCOPED_TRACE(::testing::Message() << c.name << " n " << c.n << " dim " << c.dim << " "
                                                      << testsupport::buildName(b) << " threads " << threads);
                    ZELbuildOptions opt;
                    opt.threads = threads;
                    opt.minPointsPerThread = 16;
                    std::unique_ptr<ZELkd_tree> built(buildWith(b, ps, c.n, c.dim, opt));
                    ASSERT_EQ(dumpOf(*built), want);
                    ASSERT_TRUE(std::equal(built->indices, built->indices + c.n, single->indices));
                }
            }
        }
    }
}

// Large enough that the cuts at the top share their partition with the
// spare threads (and the copy of the coordinates is made in parts), under
// the two rules that stream: the grid puts points on the cuts, and a
// -0.0 or a NaN in the last rows leaves the extents unknown, so that the
// rules' own passes run.
TEST(ParallelBuild, LargeSetsMakeTheOneThreadTree) {
    const int n = (1 << 17) + 4099, dim = 3;
    std::mt19937 gen(911);
    for (const char *data : {"uniform", "grid", "negative zero", "NaN"}) {
        PointSet ps(n, dim);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const bool uniform = std::string(data) == "uniform";
        for (int i = 0; i < n; i++)
            for (int d = 0; d < dim; d++) ps[i][d] = uniform ? unit(gen) : static_cast<double>(gen() % 64);
        if (std::string(data) == "negative zero") ps[n - 3][1] = -0.0;
        if (std::string(data) == "NaN") ps[n - 5][2] = std::nan("");
        for (ZELsplitRule rule : {SPLIT_SL_MIDPT, SPLIT_MIDPT}) {
            for (int bucket : {1, 8}) {
                ZELkd_tree single(ps.pts(), n, dim, bucket, rule);
                for (int threads : {3, 8}) {
                    SCOPED_TRACE(::testing::Message() << data << " rule " << rule << " bucket " << bucket
                                                      << " threads " << threads);
                    ZELbuildOptions opt;
                    opt.threads = threads;
                    ZELkd_tree built(ps.pts(), n, dim, bucket, rule, opt);
                    ASSERT_EQ(testsupport::compareTrees(built, single), "");
                }
            }
        }
    }
}

}  // namespace
