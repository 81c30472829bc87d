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
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

// The tree over ps, built by the recursion streamed or not, on threads
// (down to small subtrees) when threads > 1.
ZELkd_tree *buildOne(const testsupport::Build &b, PointSet &ps, int n, int dim, bool streamed, int threads = 1) {
    ZELkd_tree *tree = new ZELkd_tree(n, dim, b.bucket);
    tree->points = ps.pts();
    ZELorthRect cell(dim);
    zelEnclRect(ps.pts(), tree->indices, n, dim, cell);
    tree->boxLow = zelCopyPt(dim, cell.low);
    tree->boxHigh = zelCopyPt(dim, cell.high);
    const ZELsplitProc proc = testsupport::procOf(b.split);
    ZELbuildOptions opt;
    std::unique_ptr<zel_build::BuildThreads> pool;
    if (threads > 1) pool.reset(new zel_build::BuildThreads(threads, 16, opt));
    zel_build::Recursion r;
    r.dim = dim;
    r.bucketSize = b.bucket;
    r.splitter = proc;
    r.bd = b.bd;
    r.shrink = b.shrink;
    r.threads = pool.get();
    tree->root = zel_build::buildOver(ps.pts(), tree->indices, n, cell, r, streamed);
    return tree;
}

std::string dumpOf(ZELkd_tree &tree) {
    std::ostringstream out;
    tree.Dump(BOOL_TRUE, out);
    return out.str();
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
                ASSERT_EQ(dumpOf(*streamed), dumpOf(*indexed));
                ASSERT_TRUE(std::equal(streamed->indices, streamed->indices + c.n, indexed->indices));
            }
        }
    }
}

// The midpoint rules' streamed cuts take a cell's extents from its parent's
// partition where they can, and must find the rules' own extents: on sets
// in general position, with points on the cut planes (which the balancing
// may spread over both sides), with cuts that slide to a single point, and,
// where the extents gathered in another order could differ, with NaN and
// both signed zeros among the coordinates; in few and many dimensions, on
// one thread and several.
TEST(StreamedBuild, MidpointCutsLearnTheExtentsTheRulesFind) {
    enum class Fill { Uniform, Grid, Clumps, SignedZeros, NaN };
    const char *fillNames[] = {"uniform", "grid", "clumps", "signed zeros", "NaN"};
    struct Case {
        Fill fill;
        int n, dim;
    };
    const Case cases[] = {{Fill::Uniform, 3000, 3},     {Fill::Uniform, 800, 1},     {Fill::Uniform, 1500, 8},
                          {Fill::Uniform, 1000, 11},    {Fill::Grid, 2500, 3},       {Fill::Grid, 1200, 6},
                          {Fill::Clumps, 2000, 2},      {Fill::Clumps, 2000, 4},     {Fill::SignedZeros, 2000, 2},
                          {Fill::SignedZeros, 1500, 3}, {Fill::NaN, 2000, 3}};
    std::mt19937 gen(5077);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (const Case &c : cases) {
        PointSet ps(c.n, c.dim);
        std::vector<double> centre(c.dim);
        for (int i = 0; i < c.n; i++) {
            // Clumps: tight groups at scattered centres, so that the
            // midpoint often misses the points and the cut slides.
            if (i % 50 == 0)
                for (double &x : centre) x = unit(gen);
            for (int d = 0; d < c.dim; d++) {
                double &x = ps[i][d];
                switch (c.fill) {
                    case Fill::Uniform: x = unit(gen); break;
                    case Fill::Grid: x = static_cast<double>(gen() % 5) * 0.25; break;
                    case Fill::Clumps: x = centre[d] + 1e-4 * unit(gen); break;
                    case Fill::SignedZeros: {
                        // Sides ending at 0, and cuts sliding onto it.
                        const double zeros[] = {-0.0, 0.0};
                        x = gen() % 3 == 0 ? -unit(gen) : zeros[gen() % 2];
                        break;
                    }
                    case Fill::NaN:
                        x = gen() % 29 == 0 ? std::numeric_limits<double>::quiet_NaN() : static_cast<double>(gen() % 4);
                        break;
                }
            }
        }
        for (ZELsplitRule split : {SPLIT_MIDPT, SPLIT_SL_MIDPT}) {
            for (int bucket : {1, 3}) {
                const testsupport::Build b{split, false, SHRINK_NONE, bucket};
                std::unique_ptr<ZELkd_tree> indexed(buildOne(b, ps, c.n, c.dim, false));
                const std::string want = dumpOf(*indexed);
                for (int threads : {1, 3}) {
                    SCOPED_TRACE(::testing::Message() << fillNames[static_cast<int>(c.fill)] << " n " << c.n
                                                      << " dim " << c.dim << " " << testsupport::buildName(b)
                                                      << " threads " << threads);
                    std::unique_ptr<ZELkd_tree> streamed(buildOne(b, ps, c.n, c.dim, true, threads));
                    ASSERT_EQ(dumpOf(*streamed), want);
                    ASSERT_TRUE(std::equal(streamed->indices, streamed->indices + c.n, indexed->indices));
                }
            }
        }
    }
}

}  // namespace
