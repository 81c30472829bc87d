// bd-tree construction: structural validity for every splitting and
// shrinking rule, agreement with the kd-tree and with the plain recursion,
// the shrinking rules' worked examples, the illegal shrinking rule, and
// construction that ends on coincident points.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "fatal_report.h"
#include "test_support.h"
#include "tree_checker.h"

using testsupport::checkTree;
using testsupport::compareTrees;
using testsupport::countNodes;
using testsupport::PointSet;
using testsupport::Shape;
using testsupport::treeDepth;

namespace {

struct DataCase {
    Shape shape;
    int n, dim;
    std::uint32_t seed;
};

const DataCase kData[] = {
    {Shape::Clustered, 400, 3, 51}, {Shape::Clustered, 300, 2, 52}, {Shape::Uniform, 300, 2, 53},
    {Shape::IntegerGrid, 300, 3, 54}, {Shape::Clustered, 200, 1, 55}, {Shape::Uniform, 150, 20, 56},
};
const ZELsplitRule kSplits[] = {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR, SPLIT_DEFAULT};
const ZELshrinkRule kShrinks[] = {SHRINK_NONE, SHRINK_SIMPLE, SHRINK_CENTROID, SHRINK_DEFAULT};
const int kBuckets[] = {1, 3, 8};

int halvingDepth(int n, int b) {
    int depth = 0;
    for (; n > b; depth++) n -= n / 2;
    return depth;
}

ZELsplitProc procOf(ZELsplitRule rule) {
    switch (rule) {
        case SPLIT_KD: return kd_split;
        case SPLIT_MIDPT: return midpt_split;
        case SPLIT_FAIR: return fair_split;
        case SPLIT_SL_MIDPT:
        case SPLIT_DEFAULT: return sl_midpt_split;
        case SPLIT_SL_FAIR: return sl_fair_split;
    }
    return nullptr;
}

bool sameBox(const ZELorthRect &a, const ZELorthRect &b, int dim) {
    for (int d = 0; d < dim; d++)
        if (a.low[d] != b.low[d] || a.high[d] != b.high[d]) return false;
    return true;
}

// The bd recursion step by step as the rules define it, with only the two
// guards every construction needs: a shrink that gives its inner child
// neither fewer points nor a smaller cell is not made, and a cut that gives
// one side every point in a cell no smaller than before is replaced by the
// median. For points in general position the library builds this tree.
ZELkd_node *plainBuild(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                       ZELsplitProc proc, ZELshrinkRule shrink, int depth) {
    if (n <= bsp) return n == 0 ? static_cast<ZELkd_node *>(KD_TRIVIAL) : new ZELkd_leaf(n, pidx);
    if (depth > ZEL_MAX_RULE_DEPTH) {
        ADD_FAILURE() << "the plain recursion made no progress: the data is not in general position";
        return new ZELkd_leaf(n, pidx);
    }
    ZELorthRect inner(dim);
    if (selectDecomp(pa, pidx, n, dim, cell, proc, shrink, inner) == CHOICE_SHRINK) {
        int inCount;
        zelBoxSplit(pa, pidx, n, dim, inner, inCount);
        if (inCount > 0 && (inCount < n || !sameBox(inner, cell, dim))) {
            ZELkd_node *in = plainBuild(pa, pidx, inCount, dim, bsp, inner, proc, shrink, depth + 1);
            ZELkd_node *out = plainBuild(pa, pidx + inCount, n - inCount, dim, bsp, cell, proc, shrink, depth + 1);
            int count;
            ZELorthHalfSpace *bounds;
            zelBox2Bnds(inner, cell, dim, count, bounds);
            return new ZELbd_shrink(count, bounds, in, out);
        }
    }
    int cutDim, lowCount;
    ZELcoord cutVal;
    proc(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
    if ((lowCount == n && !(cutVal < cell.high[cutDim])) || (lowCount == 0 && !(cutVal > cell.low[cutDim])))
        kd_split(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
    const ZELcoord lo = cell.low[cutDim], hi = cell.high[cutDim];
    cell.high[cutDim] = cutVal;
    ZELkd_node *low = plainBuild(pa, pidx, lowCount, dim, bsp, cell, proc, shrink, depth + 1);
    cell.high[cutDim] = hi;
    cell.low[cutDim] = cutVal;
    ZELkd_node *high = plainBuild(pa, pidx + lowCount, n - lowCount, dim, bsp, cell, proc, shrink, depth + 1);
    cell.low[cutDim] = lo;
    return new ZELkd_split(cutDim, cutVal, lo, hi, low, high);
}

TEST(BdTreeBuild, EverySplitAndShrinkRuleGivesAValidTree) {
    for (const DataCase &c : kData) {
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, c.seed);
        for (ZELsplitRule split : kSplits) {
            for (ZELshrinkRule shrink : kShrinks) {
                for (int bs : kBuckets) {
                    SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << c.seed << " n "
                                                      << c.n << " dim " << c.dim << " split " << split << " shrink "
                                                      << shrink << " bucket " << bs);
                    ZELbd_tree tree(ps.pts(), c.n, c.dim, bs, split, shrink);
                    EXPECT_EQ(checkTree(tree), "");
                    EXPECT_LE(treeDepth(tree), ZEL_MAX_RULE_DEPTH + 31);
                    const testsupport::NodeCounts nodes = countNodes(tree);
                    EXPECT_EQ(nodes.leaves + nodes.trivial, nodes.splits + nodes.shrinks + 1);
                    if (shrink == SHRINK_NONE) {
                        EXPECT_EQ(nodes.shrinks, 0);
                    }
                    // Tight clusters in a wide box: the simple rule shrinks to
                    // them, and so does the centroid rule when its cuts zoom
                    // in on them (the midpoint rules; the median only ever
                    // takes one cut to reach half the points). On a line a
                    // cluster rarely leaves the two wide gaps a shrink needs.
                    const bool zooms = split == SPLIT_MIDPT || split == SPLIT_SL_MIDPT || split == SPLIT_DEFAULT;
                    if (c.shape == Shape::Clustered && c.dim > 1 &&
                        (shrink == SHRINK_SIMPLE || shrink == SHRINK_DEFAULT || (shrink == SHRINK_CENTROID && zooms))) {
                        EXPECT_GT(nodes.shrinks, 0);
                    }
                    if (shrink == SHRINK_CENTROID && split == SPLIT_KD) {
                        EXPECT_EQ(nodes.shrinks, 0);
                    }
                }
            }
        }
    }
}

TEST(BdTreeBuild, SameTreesAsTheRulesPromise) {
    for (const DataCase &c : kData) {
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, c.seed);
        for (ZELsplitRule split : kSplits) {
            for (int bs : kBuckets) {
                SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << c.seed << " n "
                                                  << c.n << " dim " << c.dim << " split " << split << " bucket "
                                                  << bs);
                ZELkd_tree kd(ps.pts(), c.n, c.dim, bs, split);
                ZELbd_tree none(ps.pts(), c.n, c.dim, bs, split, SHRINK_NONE);
                EXPECT_EQ(compareTrees(kd, none), "") << "SHRINK_NONE against the kd-tree";
                ZELbd_tree simple(ps.pts(), c.n, c.dim, bs, split, SHRINK_SIMPLE);
                ZELbd_tree deflt(ps.pts(), c.n, c.dim, bs, split, SHRINK_DEFAULT);
                EXPECT_EQ(compareTrees(simple, deflt), "") << "SHRINK_DEFAULT against SHRINK_SIMPLE";
                if (split == SPLIT_DEFAULT) {
                    ZELbd_tree three(ps.pts(), c.n, c.dim, bs, SPLIT_SL_MIDPT, SHRINK_CENTROID);
                    ZELbd_tree five(ps.pts(), c.n, c.dim, bs, SPLIT_DEFAULT, SHRINK_CENTROID);
                    EXPECT_EQ(compareTrees(three, five), "") << "split rule 5 against 3";
                }
            }
        }
    }
}

TEST(BdTreeBuild, GeneralPositionGivesExactlyTheRulesTree) {
    const DataCase cases[] = {{Shape::Clustered, 400, 2, 61}, {Shape::Clustered, 300, 4, 62},
                              {Shape::Uniform, 300, 3, 63}, {Shape::Clustered, 150, 1, 64}};
    for (const DataCase &c : cases) {
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, c.seed);
        for (ZELsplitRule split : kSplits) {
            for (ZELshrinkRule shrink : {SHRINK_SIMPLE, SHRINK_CENTROID}) {
                for (int bs : {1, 5}) {
                    SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << c.seed << " n "
                                                      << c.n << " dim " << c.dim << " split " << split << " shrink "
                                                      << shrink << " bucket " << bs);
                    ZELbd_tree lib(ps.pts(), c.n, c.dim, bs, split, shrink);
                    ZELkd_tree ref(c.n, c.dim, bs);
                    ZELorthRect cell(c.dim);
                    testsupport::attachPoints(ref, ps.pts(), cell);
                    ref.root = plainBuild(ps.pts(), ref.indices, c.n, c.dim, bs, cell, procOf(split), shrink, 0);
                    EXPECT_EQ(compareTrees(lib, ref), "");
                }
            }
        }
    }
}

// The three points (4, 4), (5, 5), (6, 6).
void diagonal(PointSet &ps) {
    for (int i = 0; i < 3; i++) ps[i][0] = ps[i][1] = 4 + i;
}

struct Box {
    double low[2], high[2];
};

void setRect(ZELorthRect &r, const Box &b) {
    for (int d = 0; d < 2; d++) {
        r.low[d] = b.low[d];
        r.high[d] = b.high[d];
    }
}

TEST(BdTreeShrinkRules, SimpleRuleExamples) {
    PointSet ps(3, 2);
    diagonal(ps);
    const struct {
        const char *what;
        Box cell;
        ZELdecompChoice choice;
        Box inner;  // checked on CHOICE_SHRINK only
    } cases[] = {
        {"four gaps of 4, threshold 1", {{0, 0}, {10, 10}}, CHOICE_SHRINK, {{4, 4}, {6, 6}}},
        {"gap 0.5 moved out, gap equal to the threshold counts", {{0, 3}, {6.5, 10}}, CHOICE_SHRINK,
         {{4, 4}, {6.5, 6}}},
        {"one wide gap", {{4, 4}, {10, 6}}, CHOICE_SPLIT, {{0, 0}, {0, 0}}},
        {"no gap", {{4, 4}, {6, 6}}, CHOICE_SPLIT, {{0, 0}, {0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZELorthRect cell(2), inner(2);
        setRect(cell, c.cell);
        ZELidx idx[3] = {0, 1, 2};
        EXPECT_EQ(trySimpleShrink(ps.pts(), idx, 3, 2, cell, inner), c.choice);
        EXPECT_EQ(selectDecomp(ps.pts(), idx, 3, 2, cell, kd_split, SHRINK_SIMPLE, inner), c.choice);
        if (c.choice == CHOICE_SHRINK) {
            for (int d = 0; d < 2; d++) {
                EXPECT_EQ(inner.low[d], c.inner.low[d]) << "dimension " << d;
                EXPECT_EQ(inner.high[d], c.inner.high[d]) << "dimension " << d;
            }
        }
    }
}

TEST(BdTreeShrinkRules, SimpleShrinkMakesANodeWithFourHalfSpacesAndAnEmptyOuterSide) {
    PointSet ps(3, 2);
    diagonal(ps);
    auto tree = new ZELkd_tree(3, 2, 2);
    ZELorthRect cell(2);
    testsupport::attachPoints(*tree, ps.pts(), cell);
    setRect(cell, {{0, 0}, {10, 10}});
    tree->root = rbd_tree(ps.pts(), tree->indices, 3, 2, 2, cell, sl_midpt_split, SHRINK_SIMPLE);
    for (int d = 0; d < 2; d++) {
        EXPECT_EQ(cell.low[d], 0);
        EXPECT_EQ(cell.high[d], 10);
    }
    auto node = dynamic_cast<ZELbd_shrink *>(tree->root);
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->boundCount, 4);
    const ZELorthHalfSpace want[4] = {{0, 4, +1}, {0, 6, -1}, {1, 4, +1}, {1, 6, -1}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(node->bounds[i].cutDim, want[i].cutDim) << "half-space " << i;
        EXPECT_EQ(node->bounds[i].cutVal, want[i].cutVal) << "half-space " << i;
        EXPECT_EQ(node->bounds[i].side, want[i].side) << "half-space " << i;
    }
    EXPECT_EQ(node->outChild, KD_TRIVIAL);
    testsupport::NodeCounts inside;
    testsupport::countNodes(node->inChild, inside);
    EXPECT_EQ(inside.leaves, 2);  // three points, leaves of two
    EXPECT_EQ(inside.shrinks, 0);  // in [4, 6]^2 the gaps are 0: a split

    ZELkd_leaf *const trivial = KD_TRIVIAL;
    delete tree;  // the shrinking node's KD_TRIVIAL child survives
    EXPECT_EQ(KD_TRIVIAL, trivial);
    EXPECT_EQ(trivial->pointCount, 0);
    ZELbd_tree next(ps.pts(), 3, 2, 1, SPLIT_MIDPT, SHRINK_SIMPLE);
    EXPECT_EQ(checkTree(next), "");
}

TEST(BdTreeShrinkRules, CentroidRuleWithTheMedianNeverShrinks) {
    std::mt19937 gen(71);
    for (int n : {2, 3, 5, 8, 33, 100}) {
        for (Shape shape : {Shape::Uniform, Shape::Clustered, Shape::IntegerGrid}) {
            SCOPED_TRACE(::testing::Message() << testsupport::shapeName(shape) << " seed 71 n " << n << " dim 3");
            PointSet ps(n, 3);
            testsupport::fill(ps, shape, gen());
            ZELkd_tree holder(n, 3, 1);
            ZELorthRect cell(3), inner(3);
            testsupport::attachPoints(holder, ps.pts(), cell);
            // The first median cut keeps exactly n / 2 low points: the goal.
            EXPECT_EQ(tryCentroidShrink(ps.pts(), holder.indices, n, 3, cell, kd_split, inner), CHOICE_SPLIT);
        }
    }
}

TEST(BdTreeShrinkRules, CentroidRuleShrinksAroundATightGroup) {
    // 20 points within 0.1 of (1, 1) in the cell [0, 64]^2: the midpoint
    // cuts at 32, 16, 8, 4, 2 keep them all, so more than four splits are
    // needed to halve them and the rule shrinks to a box around them.
    const int n = 20;
    PointSet ps(n, 2);
    std::mt19937 gen(72);
    std::uniform_real_distribution<double> near(0.9, 1.1);
    for (int i = 0; i < n; i++) {
        ps[i][0] = near(gen);
        ps[i][1] = near(gen);
    }
    ZELorthRect cell(2), inner(2);
    setRect(cell, {{0, 0}, {64, 64}});
    ZELidx idx[n];
    for (int i = 0; i < n; i++) idx[i] = i;
    EXPECT_EQ(tryCentroidShrink(ps.pts(), idx, n, 2, cell, midpt_split, inner), CHOICE_SHRINK);
    EXPECT_EQ(selectDecomp(ps.pts(), idx, n, 2, cell, midpt_split, SHRINK_CENTROID, inner), CHOICE_SHRINK);
    // The loop stops once at most n / 2 = 10 points are kept, and every cut
    // keeps at least half of the points before it: 5 to 10 points, and the
    // points on the box's faces with them.
    int inCount = 0;
    for (int i = 0; i < n; i++) inCount += inner.inside(2, ps[i]);
    EXPECT_GE(inCount, 5);
    EXPECT_LT(inCount, n);
    for (int d = 0; d < 2; d++) {
        EXPECT_GE(inner.low[d], 0);
        EXPECT_LE(inner.high[d], 2);
        EXPECT_EQ(cell.low[d], 0);
        EXPECT_EQ(cell.high[d], 64);
    }
}

ZELsplitProc countedProc = nullptr;
int countedCalls = 0;
void countingProc(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                  ZELcoord &cutVal, int &lowCount) {
    countedCalls++;
    countedProc(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
}

TEST(BdTreeShrinkRules, CentroidRuleDoesNotCutCoincidentPoints) {
    // No cut separates them: the sliding fair rule would peel them off one
    // per cut, a pass over all of them each time, and the midpoint rule
    // would halve their box until it runs out of precision.
    const int n = 1000;
    PointSet ps(n, 2);
    for (int i = 0; i < n; i++) {
        ps[i][0] = 2;
        ps[i][1] = 3;
    }
    const Box cells[] = {{{2, 3}, {2, 3}}, {{0, 0}, {10, 10}}};
    for (ZELsplitRule rule : {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR}) {
        for (const Box &b : cells) {
            SCOPED_TRACE(::testing::Message() << "1000 coincident points, rule " << rule << " cell [" << b.low[0]
                                              << ", " << b.high[0] << "]^2");
            ZELorthRect cell(2), inner(2);
            setRect(cell, b);
            std::vector<ZELidx> idx(n);
            for (int i = 0; i < n; i++) idx[i] = i;
            countedProc = procOf(rule);
            countedCalls = 0;
            EXPECT_EQ(tryCentroidShrink(ps.pts(), idx.data(), n, 2, cell, countingProc, inner), CHOICE_SPLIT);
            EXPECT_EQ(countedCalls, 0);
        }
    }
}

TEST(BdTreeShrinkRules, NoShrinkLeavesTheInnerBoxAlone) {
    PointSet ps(3, 2);
    diagonal(ps);
    ZELorthRect cell(2), inner(2);
    setRect(cell, {{0, 0}, {10, 10}});
    setRect(inner, {{-1, -2}, {-3, -4}});
    ZELidx idx[3] = {0, 1, 2};
    EXPECT_EQ(selectDecomp(ps.pts(), idx, 3, 2, cell, kd_split, SHRINK_NONE, inner), CHOICE_SPLIT);
    EXPECT_EQ(inner.low[0], -1);
    EXPECT_EQ(inner.low[1], -2);
    EXPECT_EQ(inner.high[0], -3);
    EXPECT_EQ(inner.high[1], -4);
}

TEST(BdTreeBuildDeathTest, IllegalShrinkRuleIsFatalOnlyWhenACellMustBeCut) {
    PointSet ps(10, 2);
    testsupport::fill(ps, Shape::Uniform, 73);
    for (int rule : {4, -1, 99}) {
        SCOPED_TRACE(::testing::Message() << "shrink rule " << rule);
        const auto shrink = static_cast<ZELshrinkRule>(rule);
        ZELbd_tree leaf(ps.pts(), 10, 2, 10, SPLIT_KD, shrink);
        EXPECT_NE(dynamic_cast<ZELkd_leaf *>(leaf.root), nullptr);
        ZELbd_tree empty(ps.pts(), 0, 2, 1, SPLIT_KD, shrink);
        EXPECT_EQ(empty.root, nullptr);
        EXPECT_FATAL_REPORT(ZELbd_tree(ps.pts(), 10, 2, 9, SPLIT_KD, shrink), "Illegal shrinking rule");
    }
    EXPECT_FATAL_REPORT(ZELbd_tree(ps.pts(), 5, 2, 8, static_cast<ZELsplitRule>(6), SHRINK_SIMPLE),
                        "Illegal splitting method");
    ZELbd_tree empty(ps.pts(), 0, 2, 1, static_cast<ZELsplitRule>(6), static_cast<ZELshrinkRule>(9));
    EXPECT_EQ(empty.boxLow, nullptr);
}

TEST(BdTreeChecker, FindsFaultsOfShrinkingNodes) {
    // Two clusters far apart in [0, 100]^2: the simple rule shrinks.
    PointSet ps(80, 2);
    testsupport::fill(ps, Shape::Clustered, 74);
    ZELbd_tree tree(ps.pts(), 80, 2, 2, SPLIT_SL_MIDPT, SHRINK_SIMPLE);
    ASSERT_EQ(checkTree(tree), "");
    ZELbd_shrink *shrink = nullptr;
    std::function<void(ZELkd_node *)> find = [&](ZELkd_node *n) {
        if (shrink != nullptr || n == nullptr) return;
        if ((shrink = dynamic_cast<ZELbd_shrink *>(n)) != nullptr && shrink->boundCount > 0) return;
        shrink = nullptr;
        if (auto s = dynamic_cast<ZELkd_split *>(n)) {
            find(s->lowChild);
            find(s->highChild);
        }
        if (auto h = dynamic_cast<ZELbd_shrink *>(n)) {
            find(h->inChild);
            find(h->outChild);
        }
    };
    find(tree.root);
    ASSERT_NE(shrink, nullptr);
    ZELorthHalfSpace &h = shrink->bounds[0];
    const ZELorthHalfSpace saved = h;
    h.cutVal += h.side * 0.01;  // the inner box loses a face point
    EXPECT_NE(checkTree(tree), "");
    h = saved;
    h.side = -h.side;
    EXPECT_NE(checkTree(tree), "");
    h = saved;
    std::swap(shrink->inChild, shrink->outChild);
    EXPECT_NE(checkTree(tree), "");
    std::swap(shrink->inChild, shrink->outChild);
    shrink->boundCount--;
    EXPECT_NE(checkTree(tree), "");
    shrink->boundCount++;
    ASSERT_EQ(checkTree(tree), "");
}

void fillCoincident(PointSet &ps, int count, double x, double y) {
    for (int i = 0; i < count; i++) {
        ps[i][0] = x;
        ps[i][1] = y;
    }
}

const ZELsplitRule kFiveRules[] = {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR};

TEST(BdTreeBuild, OnlyCoincidentPointsMakeAShallowTree) {
    PointSet ps(100000, 2);
    fillCoincident(ps, 100000, -3, 7);
    for (ZELsplitRule split : kFiveRules) {
        for (ZELshrinkRule shrink : kShrinks) {
            SCOPED_TRACE(::testing::Message() << "100000 coincident points dim 2 split " << split << " shrink "
                                              << shrink << " bucket 1");
            ZELbd_tree tree(ps.pts(), 100000, 2, 1, split, shrink);
            EXPECT_EQ(checkTree(tree), "");
            // No shrink can narrow a box of coincident points, and no cut can
            // separate them: the median halves them in 17 levels.
            EXPECT_EQ(treeDepth(tree), halvingDepth(100000, 1));
            EXPECT_EQ(countNodes(tree).shrinks, 0);
        }
    }
}

TEST(BdTreeBuild, CoincidentPointsAmongOthersEndWithinTheDepthBound) {
    PointSet ps(11000, 2);
    testsupport::fill(ps, Shape::Uniform, 75);
    fillCoincident(ps, 1000, 0, 0);
    for (ZELsplitRule split : kFiveRules) {
        for (ZELshrinkRule shrink : kShrinks) {
            for (int bs : {1, 5}) {
                SCOPED_TRACE(::testing::Message() << "1000 coincident at 0 among 10000 uniform seed 75 split " << split
                                                  << " shrink " << shrink << " bucket " << bs);
                ZELbd_tree tree(ps.pts(), 11000, 2, bs, split, shrink);
                EXPECT_EQ(checkTree(tree), "");
                EXPECT_LE(treeDepth(tree), ZEL_MAX_RULE_DEPTH + 31);
                EXPECT_GE(treeDepth(tree), halvingDepth(1000, bs));
            }
        }
    }
}

}  // namespace
