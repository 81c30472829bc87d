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
#include "tree_sweep.h"

using testsupport::checkTree;
using testsupport::compareTrees;
using testsupport::countNodes;
using testsupport::DataCase;
using testsupport::fillCoincident;
using testsupport::halvingDepth;
using testsupport::PlainTree;
using testsupport::procOf;
using testsupport::PointSet;
using testsupport::Shape;
using testsupport::treeDepth;

namespace {

const DataCase kData[] = {
    {Shape::Clustered, 400, 3, 51}, {Shape::Clustered, 300, 2, 52}, {Shape::Uniform, 300, 2, 53},
    {Shape::IntegerGrid, 300, 3, 54}, {Shape::Clustered, 200, 1, 55}, {Shape::Uniform, 150, 20, 56},
};
const auto &kSplits = testsupport::kEverySplit;
const auto &kShrinks = testsupport::kEveryShrink;
const int kBuckets[] = {1, 3, 8};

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
                    PlainTree ref(ps.pts(), c.n, c.dim, bs, procOf(split), true, shrink);
                    ASSERT_TRUE(ref.ended) << ref.why;
                    EXPECT_EQ(compareTrees(lib, ref.tree), "");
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
        Box inner;  // checked on CHOICE_SHRINK only; all 0: the box is [0, 10]^2 halved 20 times along each side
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

// On coincident points the loop runs as written: a cut that separates none
// of them still counts when it peels some off or narrows their box, and the
// loop stops only at a cut that does neither, or at the twenty-first
// narrowing along one dimension (the midpoint rule would halve on towards
// the spacing of doubles).
TEST(BdTreeShrinkRules, CentroidRuleRunsItsLoopOnCoincidentPoints) {
    const int n = 1000;
    PointSet ps(n, 2);
    fillCoincident(ps, n, 2, 3);
    const Box own = {{2, 3}, {2, 3}}, wide = {{0, 0}, {10, 10}};
    const struct {
        ZELsplitRule rule;
        Box cell;
        int calls;
        ZELdecompChoice choice;
        Box inner;  // checked on CHOICE_SHRINK only; all 0: the box is [0, 10]^2 halved 20 times along each side
    } cases[] = {
        // The median halves them at once; so do the midpoint rules in the
        // points' own box, where the cut lies on them.
        {SPLIT_KD, own, 1, CHOICE_SPLIT, {}},
        {SPLIT_KD, wide, 1, CHOICE_SPLIT, {}},
        {SPLIT_MIDPT, own, 1, CHOICE_SPLIT, {}},
        {SPLIT_SL_MIDPT, own, 1, CHOICE_SPLIT, {}},
        // Twenty halvings along each dimension, the next one is not taken.
        {SPLIT_MIDPT, wide, 2 * ZEL_MAX_COINCIDENT_HALVINGS + 1, CHOICE_SHRINK, {}},
        // Slides to the points from each side (four peels), then halves.
        {SPLIT_SL_MIDPT, wide, 5, CHOICE_SHRINK, {{2, 3}, {2, 3}}},
        // The fair cut on the box's own face keeps every point: no progress.
        {SPLIT_FAIR, own, 1, CHOICE_SPLIT, {}},
        {SPLIT_FAIR, wide, 2, CHOICE_SPLIT, {}},
        // One point peeled off per cut, 500 times, until half are left.
        {SPLIT_SL_FAIR, own, n / 2, CHOICE_SHRINK, {{2, 3}, {2, 3}}},
        {SPLIT_SL_FAIR, wide, n / 2, CHOICE_SHRINK, {{0, 0}, {2, 10}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "1000 points at (2, 3), rule " << c.rule << " cell [" << c.cell.low[0]
                                          << ", " << c.cell.high[0] << "] x [" << c.cell.low[1] << ", "
                                          << c.cell.high[1] << "]");
        ZELorthRect cell(2), inner(2), direct(2);
        setRect(cell, c.cell);
        std::vector<ZELidx> idx(n), idxDirect(n);
        for (int i = 0; i < n; i++) idx[i] = idxDirect[i] = i;
        countedProc = procOf(c.rule);
        countedCalls = 0;
        EXPECT_EQ(tryCentroidShrink(ps.pts(), idx.data(), n, 2, cell, countingProc, inner), c.choice);
        EXPECT_EQ(countedCalls, c.calls);
        const bool halved = c.inner.high[0] == 0;
        for (int d = 0; c.choice == CHOICE_SHRINK && d < 2; d++) {
            if (halved) {
                EXPECT_EQ(inner.high[d] - inner.low[d], 10.0 / (1 << ZEL_MAX_COINCIDENT_HALVINGS)) << "dimension " << d;
                EXPECT_TRUE(inner.low[d] < ps[0][d] && ps[0][d] < inner.high[d]) << "dimension " << d;
            } else {
                EXPECT_EQ(inner.low[d], c.inner.low[d]) << "dimension " << d;
                EXPECT_EQ(inner.high[d], c.inner.high[d]) << "dimension " << d;
            }
        }
        // Called directly, the rule itself (the library counts the sliding
        // fair rule's repeated peels without making them) gives the same
        // choice, box and order.
        EXPECT_EQ(tryCentroidShrink(ps.pts(), idxDirect.data(), n, 2, cell, procOf(c.rule), direct), c.choice);
        EXPECT_EQ(idxDirect, idx);
        for (int d = 0; d < 2; d++) {
            EXPECT_EQ(direct.low[d], inner.low[d]) << "dimension " << d;
            EXPECT_EQ(direct.high[d], inner.high[d]) << "dimension " << d;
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

const auto &kFiveRules = testsupport::kFiveSplits;

TEST(BdTreeBuild, OnlyCoincidentPointsEndWithinTheDepthBound) {
    PointSet ps(100000, 2);
    fillCoincident(ps, 100000, -3, 7);
    for (ZELsplitRule split : kFiveRules) {
        for (ZELshrinkRule shrink : kShrinks) {
            SCOPED_TRACE(::testing::Message() << "100000 coincident points dim 2 split " << split << " shrink "
                                              << shrink << " bucket 1");
            ZELbd_tree tree(ps.pts(), 100000, 2, 1, split, shrink);
            EXPECT_EQ(checkTree(tree), "");
            // No shrink can narrow a box of coincident points, and no cut can
            // separate them: the median halves them in 17 levels, except
            // where the sliding fair rule peels them off down to the depth
            // bound.
            EXPECT_EQ(treeDepth(tree), split == SPLIT_SL_FAIR ? testsupport::peelingDepth(100000, 1)
                                                               : halvingDepth(100000, 1));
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
