// Construction guards its recursion against cuts that make no progress.
// Those guards must never fire where the rules make progress by themselves:
// there the tree has to be exactly the one the plain recursion gives. This
// test builds that plain recursion from the exported pieces and compares.

#include <gtest/gtest.h>

#include "test_support.h"
#include "tree_checker.h"

using testsupport::PointSet;
using testsupport::Shape;

namespace {

ZELkd_node *plainKd(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                    ZELsplitProc proc) {
    if (n <= bsp) return n == 0 ? static_cast<ZELkd_node *>(KD_TRIVIAL) : new ZELkd_leaf(n, pidx);
    int cd, lowCount;
    ZELcoord cv;
    proc(pa, pidx, cell, n, dim, cd, cv, lowCount);
    const ZELcoord lo = cell.low[cd], hi = cell.high[cd];
    cell.high[cd] = cv;
    ZELkd_node *low = plainKd(pa, pidx, lowCount, dim, bsp, cell, proc);
    cell.high[cd] = hi;
    cell.low[cd] = cv;
    ZELkd_node *high = plainKd(pa, pidx + lowCount, n - lowCount, dim, bsp, cell, proc);
    cell.low[cd] = lo;
    return new ZELkd_split(cd, cv, lo, hi, low, high);
}

ZELkd_node *plainBd(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                    ZELsplitProc proc, ZELshrinkRule rule) {
    if (n <= bsp) return n == 0 ? static_cast<ZELkd_node *>(KD_TRIVIAL) : new ZELkd_leaf(n, pidx);
    ZELorthRect inner(dim);
    if (selectDecomp(pa, pidx, n, dim, cell, proc, rule, inner) == CHOICE_SHRINK) {
        int inCount;
        zelBoxSplit(pa, pidx, n, dim, inner, inCount);
        ZELkd_node *in = plainBd(pa, pidx, inCount, dim, bsp, inner, proc, rule);
        ZELkd_node *out = plainBd(pa, pidx + inCount, n - inCount, dim, bsp, cell, proc, rule);
        int count;
        ZELorthHalfSpace *bounds;
        zelBox2Bnds(inner, cell, dim, count, bounds);
        return new ZELbd_shrink(count, bounds, in, out);
    }
    int cd, lowCount;
    ZELcoord cv;
    proc(pa, pidx, cell, n, dim, cd, cv, lowCount);
    const ZELcoord lo = cell.low[cd], hi = cell.high[cd];
    cell.high[cd] = cv;
    ZELkd_node *low = plainBd(pa, pidx, lowCount, dim, bsp, cell, proc, rule);
    cell.high[cd] = hi;
    cell.low[cd] = cv;
    ZELkd_node *high = plainBd(pa, pidx + lowCount, n - lowCount, dim, bsp, cell, proc, rule);
    cell.low[cd] = lo;
    return new ZELkd_split(cd, cv, lo, hi, low, high);
}

// The plain recursion's tree, in a skeleton tree of its own.
struct PlainTree {
    ZELkd_tree tree;
    PlainTree(const PointSet &ps, int bsp, ZELsplitProc proc, bool bd, ZELshrinkRule rule)
        : tree(ps.n(), ps.dim(), bsp) {
        tree.points = ps.pts();
        ZELorthRect cell(ps.dim());
        zelEnclRect(ps.pts(), tree.indices, ps.n(), ps.dim(), cell);
        tree.boxLow = zelCopyPt(ps.dim(), cell.low);
        tree.boxHigh = zelCopyPt(ps.dim(), cell.high);
        tree.root = bd ? plainBd(ps.pts(), tree.indices, ps.n(), ps.dim(), bsp, cell, proc, rule)
                       : plainKd(ps.pts(), tree.indices, ps.n(), ps.dim(), bsp, cell, proc);
    }
};

struct Case {
    Shape shape;
    int n, dim;
    ZELsplitRule rule;
    ZELsplitProc proc;
};

}  // namespace

// Duplicates included: the median and the sliding midpoint always give both
// sides points, so their plain recursion ends on any data.
TEST(ReferenceBuild, KdTreesAreThePlainRecursionsTrees) {
    const Case cases[] = {
        {Shape::Uniform, 3000, 3, SPLIT_SL_MIDPT, sl_midpt_split},
        {Shape::IntegerGrid, 2000, 3, SPLIT_SL_MIDPT, sl_midpt_split},
        {Shape::IntegerGrid, 500, 1, SPLIT_DEFAULT, sl_midpt_split},
        {Shape::Clustered, 3000, 4, SPLIT_DEFAULT, sl_midpt_split},
        {Shape::IntegerGrid, 2000, 2, SPLIT_KD, kd_split},
        {Shape::Clustered, 2000, 3, SPLIT_KD, kd_split},
        {Shape::Uniform, 2000, 5, SPLIT_MIDPT, midpt_split},
        {Shape::Clustered, 2000, 2, SPLIT_MIDPT, midpt_split},
    };
    std::uint32_t seed = 101;
    for (const Case &c : cases) {
        for (int bsp : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n " << c.n
                                              << " dim " << c.dim << " rule " << c.rule << " bucket " << bsp);
            PointSet ps(c.n, c.dim);
            testsupport::fill(ps, c.shape, seed);
            ZELkd_tree built(ps.pts(), c.n, c.dim, bsp, c.rule);
            PlainTree plain(ps, bsp, c.proc, false, SHRINK_NONE);
            EXPECT_EQ(testsupport::compareTrees(built, plain.tree), "");
        }
        seed++;
    }
}

TEST(ReferenceBuild, BdTreesAreThePlainRecursionsTrees) {
    const Case cases[] = {
        {Shape::Clustered, 3000, 3, SPLIT_SL_MIDPT, sl_midpt_split},
        {Shape::Uniform, 2000, 2, SPLIT_SL_MIDPT, sl_midpt_split},
        {Shape::Clustered, 2000, 4, SPLIT_KD, kd_split},
    };
    std::uint32_t seed = 201;
    for (const Case &c : cases) {
        for (ZELshrinkRule rule : {SHRINK_SIMPLE, SHRINK_CENTROID}) {
            for (int bsp : {1, 5}) {
                SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << seed << " n "
                                                  << c.n << " dim " << c.dim << " split " << c.rule << " shrink "
                                                  << rule << " bucket " << bsp);
                PointSet ps(c.n, c.dim);
                testsupport::fill(ps, c.shape, seed);
                ZELbd_tree built(ps.pts(), c.n, c.dim, bsp, c.rule, rule);
                PlainTree plain(ps, bsp, c.proc, true, rule);
                EXPECT_EQ(testsupport::compareTrees(built, plain.tree), "");
            }
        }
        seed++;
    }
}
