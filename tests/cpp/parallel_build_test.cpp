// Built on several threads, a tree is the one-thread tree: the same dump
// text and the same index permutation, under every rule, tree kind and
// bucket size, on points in general position and on data full of
// duplicates. Subtrees get threads of their own down to 16 points, so
// that small sets already take the parallel road at many cuts.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "test_support.h"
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

}  // namespace
