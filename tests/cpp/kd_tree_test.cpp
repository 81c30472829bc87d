// kd-tree construction: structural validity on generated data for every rule
// and bucket size, agreement with the plain recursion on points in general
// position, the empty and one-leaf trees, the shared empty leaf, the refused
// sizes, and construction that ends on coincident points.

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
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

// Integer grids give exact duplicates and ties; clustered data gives tight
// groups in a wide box; dimension 1 and 20 are the extremes of the cut choice.
const DataCase kData[] = {
    {Shape::Uniform, 400, 3, 11},     {Shape::IntegerGrid, 400, 2, 12}, {Shape::Clustered, 400, 4, 13},
    {Shape::Uniform, 300, 1, 14},     {Shape::IntegerGrid, 150, 1, 15}, {Shape::Uniform, 200, 20, 16},
    {Shape::IntegerGrid, 300, 20, 17},
};
const int kBuckets[] = {1, 2, 5, 13};
const auto &kRules = testsupport::kEverySplit;

std::vector<double> coordsOf(const PointSet &ps) {
    std::vector<double> all;
    for (int i = 0; i < ps.n(); i++) all.insert(all.end(), ps[i], ps[i] + ps.dim());
    return all;
}

TEST(KdTreeBuild, EveryRuleAndBucketSizeGivesAValidTree) {
    for (const DataCase &c : kData) {
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, c.seed);
        const std::vector<double> before = coordsOf(ps);
        for (ZELsplitRule rule : kRules) {
            for (int bs : kBuckets) {
                SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << c.seed << " n "
                                                  << c.n << " dim " << c.dim << " rule " << rule << " bucket " << bs);
                ZELkd_tree tree(ps.pts(), c.n, c.dim, bs, rule);
                EXPECT_EQ(checkTree(tree), "");
                EXPECT_EQ(tree.points, ps.pts());
                EXPECT_EQ(tree.pointCount, c.n);
                EXPECT_EQ(tree.dim, c.dim);
                EXPECT_EQ(tree.bucketSize, bs);
                const int depth = treeDepth(tree);
                EXPECT_LE(depth, ZEL_MAX_RULE_DEPTH + 31);
                // The median halves every cell, coincident or not.
                if (rule == SPLIT_KD) {
                    EXPECT_EQ(depth, halvingDepth(c.n, bs));
                }
                const testsupport::NodeCounts nodes = countNodes(tree);
                EXPECT_EQ(nodes.leaves + nodes.trivial, nodes.splits + 1);
                if (bs == 1) {
                    EXPECT_EQ(nodes.leaves, c.n);
                }
                ASSERT_EQ(coordsOf(ps), before) << "construction changed the caller's points";
            }
        }
    }
}

TEST(KdTreeBuild, RuleFiveBuildsTheTreeOfRuleThree) {
    for (const DataCase &c : kData) {
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, c.seed);
        for (int bs : kBuckets) {
            SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << c.seed << " n " << c.n
                                              << " dim " << c.dim << " bucket " << bs);
            ZELkd_tree three(ps.pts(), c.n, c.dim, bs, SPLIT_SL_MIDPT);
            ZELkd_tree five(ps.pts(), c.n, c.dim, bs, SPLIT_DEFAULT);
            EXPECT_EQ(compareTrees(three, five), "");
        }
    }
}

TEST(KdTreeBuild, GeneralPositionGivesExactlyTheRulesTree) {
    const DataCase cases[] = {{Shape::Uniform, 500, 2, 21}, {Shape::Uniform, 300, 5, 22},
                              {Shape::Clustered, 400, 3, 23}, {Shape::Uniform, 200, 1, 24}};
    for (const DataCase &c : cases) {
        PointSet ps(c.n, c.dim);
        testsupport::fill(ps, c.shape, c.seed);
        for (ZELsplitRule rule : kRules) {
            for (int bs : {1, 4}) {
                SCOPED_TRACE(::testing::Message() << testsupport::shapeName(c.shape) << " seed " << c.seed << " n "
                                                  << c.n << " dim " << c.dim << " rule " << rule << " bucket " << bs);
                ZELkd_tree lib(ps.pts(), c.n, c.dim, bs, rule);
                PlainTree ref(ps.pts(), c.n, c.dim, bs, procOf(rule), false, SHRINK_NONE);
                ASSERT_TRUE(ref.ended) << ref.why;
                EXPECT_EQ(compareTrees(lib, ref.tree), "");
            }
        }
    }
}

TEST(KdTreeBuild, RkdTreeRestoresTheCellItNarrows) {
    PointSet ps(200, 3);
    testsupport::fill(ps, Shape::IntegerGrid, 31);
    for (ZELsplitRule rule : kRules) {
        SCOPED_TRACE(::testing::Message() << "integer-grid seed 31 n 200 dim 3 bucket 2 rule " << rule);
        ZELkd_tree tree(200, 3, 2);
        ZELorthRect cell(3);
        testsupport::attachPoints(tree, ps.pts(), cell);
        cell.low[1] -= 0.5;  // a cell wider than the points, as a subtree's may be
        const std::vector<double> low(cell.low, cell.low + 3), high(cell.high, cell.high + 3);
        ZELkd_node *root = rkd_tree(ps.pts(), tree.indices, 200, 3, 2, cell, procOf(rule));
        EXPECT_EQ(std::vector<double>(cell.low, cell.low + 3), low);
        EXPECT_EQ(std::vector<double>(cell.high, cell.high + 3), high);
        delete root;
    }
}

TEST(KdTreeBuild, EmptyTreeHasNoRootNoBoxAndIgnoresTheRule) {
    ZELkd_tree tree(nullptr, 0, 3, 1, static_cast<ZELsplitRule>(17));
    EXPECT_EQ(tree.root, nullptr);
    EXPECT_EQ(tree.boxLow, nullptr);
    EXPECT_EQ(tree.boxHigh, nullptr);
    EXPECT_NE(tree.indices, nullptr);
    EXPECT_EQ(tree.pointCount, 0);
    EXPECT_EQ(checkTree(tree), "");
    ZELkd_tree noDim(nullptr, 0, 0, 1, SPLIT_KD);  // no points: the dimension is never used
    EXPECT_EQ(noDim.root, nullptr);
}

TEST(KdTreeBuild, UpToBucketSizePointsMakeOneLeafInIndexOrder) {
    PointSet ps(5, 2);
    testsupport::fill(ps, Shape::Uniform, 41);
    for (int n = 1; n <= 5; n++) {
        for (ZELsplitRule rule : kRules) {
            SCOPED_TRACE(::testing::Message() << "uniform seed 41 n " << n << " dim 2 bucket 5 rule " << rule);
            ZELkd_tree tree(ps.pts(), n, 2, 5, rule);
            auto leaf = dynamic_cast<ZELkd_leaf *>(tree.root);
            ASSERT_NE(leaf, nullptr);
            ASSERT_NE(tree.root, KD_TRIVIAL);
            EXPECT_EQ(leaf->pointCount, n);
            EXPECT_EQ(leaf->bucket, tree.indices);
            for (int i = 0; i < n; i++) EXPECT_EQ(tree.indices[i], i);
            EXPECT_EQ(checkTree(tree), "");
        }
    }
}

int procCalls = 0;
void countingProc(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                  ZELcoord &cutVal, int &lowCount) {
    procCalls++;
    kd_split(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
}

TEST(KdTreeBuild, ALeafNeedsNoSplittingProcedure) {
    PointSet ps(6, 2);
    testsupport::fill(ps, Shape::Uniform, 42);
    ZELkd_tree tree(6, 2, 6);
    ZELorthRect cell(2);
    testsupport::attachPoints(tree, ps.pts(), cell);
    procCalls = 0;
    tree.root = rkd_tree(ps.pts(), tree.indices, 6, 2, 6, cell, countingProc);
    EXPECT_EQ(procCalls, 0);
    EXPECT_NE(dynamic_cast<ZELkd_leaf *>(tree.root), nullptr);
    procCalls = 0;
    ZELkd_node *split = rkd_tree(ps.pts(), tree.indices, 6, 2, 5, cell, countingProc);
    EXPECT_EQ(procCalls, 1);
    delete split;
}

TEST(KdTreeBuildDeathTest, IllegalRuleIsFatalAsSoonAsThereIsAPoint) {
    PointSet ps(20, 2);
    testsupport::fill(ps, Shape::Uniform, 43);
    for (int rule : {6, -1, 100}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule);
        EXPECT_FATAL_REPORT(ZELkd_tree(ps.pts(), 3, 2, 5, static_cast<ZELsplitRule>(rule)),
                            "Illegal splitting method");
        EXPECT_FATAL_REPORT(ZELkd_tree(ps.pts(), 20, 2, 1, static_cast<ZELsplitRule>(rule)),
                            "Illegal splitting method");
    }
}

TEST(KdTreeBuildDeathTest, SizesThatCanNeverBuildATreeAreFatal) {
    PointSet ps(4, 2);
    testsupport::fill(ps, Shape::Uniform, 44);
    const struct {
        int n, dim, bs;
        const char *msg;
    } cases[] = {
        {-1, 2, 1, "Illegal point count"}, {4, 2, 0, "Illegal bucket size"}, {4, 2, -3, "Illegal bucket size"},
        {0, 2, 0, "Illegal bucket size"},  {4, 0, 1, "Illegal dimension"},   {1, -2, 1, "Illegal dimension"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "n " << c.n << " dim " << c.dim << " bucket " << c.bs);
        EXPECT_FATAL_REPORT(ZELkd_tree(ps.pts(), c.n, c.dim, c.bs, SPLIT_KD), c.msg);
        EXPECT_FATAL_REPORT(ZELkd_tree(c.n, c.dim, c.bs), c.msg);
        EXPECT_FATAL_REPORT(ZELbd_tree(ps.pts(), c.n, c.dim, c.bs, SPLIT_KD, SHRINK_SIMPLE), c.msg);
    }
}

// Cuts off an empty side once, at the first cell whose points stay clear of
// its low (or high) face, then leaves the rest to kd_split.
bool emptyHigh = false;
int emptyCutsLeft = 0;
void oneEmptySideProc(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                      ZELcoord &cutVal, int &lowCount) {
    ZELcoord min, max;
    zelMinMax(pa, pidx, n, 0, min, max);
    if (emptyCutsLeft > 0 && !emptyHigh && min > cell.low[0]) {
        emptyCutsLeft--;
        cutDim = 0;
        cutVal = (cell.low[0] + min) / 2;
        lowCount = 0;
    } else if (emptyCutsLeft > 0 && emptyHigh && max < cell.high[0]) {
        emptyCutsLeft--;
        cutDim = 0;
        cutVal = (max + cell.high[0]) / 2;
        lowCount = n;
    } else {
        kd_split(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
    }
}

TEST(KdTreeBuild, AnEmptySideBecomesTheSharedEmptyLeaf) {
    // 1-D points 0, 1, 9, 10: the median cut at 5 leaves the cells [0, 5]
    // and [5, 10], with a gap at the high face of the first and the low face
    // of the second, where the procedure cuts off an empty side.
    for (bool high : {false, true}) {
        SCOPED_TRACE(high ? "empty high side" : "empty low side");
        PointSet ps(4, 1);
        const double v[4] = {0, 1, 9, 10};
        for (int i = 0; i < 4; i++) ps[i][0] = v[i];
        auto tree = new ZELkd_tree(4, 1, 1);
        ZELkd_leaf *const trivial = KD_TRIVIAL;
        ASSERT_NE(trivial, nullptr);
        ZELorthRect cell(1);
        testsupport::attachPoints(*tree, ps.pts(), cell);
        emptyHigh = high;
        emptyCutsLeft = 1;
        tree->root = rkd_tree(ps.pts(), tree->indices, 4, 1, 1, cell, oneEmptySideProc);
        EXPECT_EQ(emptyCutsLeft, 0);
        EXPECT_EQ(checkTree(*tree), "");
        auto root = dynamic_cast<ZELkd_split *>(tree->root);
        ASSERT_NE(root, nullptr);
        auto gapped = dynamic_cast<ZELkd_split *>(high ? root->lowChild : root->highChild);
        ASSERT_NE(gapped, nullptr);
        EXPECT_EQ(high ? gapped->highChild : gapped->lowChild, KD_TRIVIAL);
        EXPECT_EQ(gapped->cutVal, high ? 3 : 7);
        EXPECT_EQ(countNodes(*tree).trivial, 1);

        delete tree;  // every node but the shared empty leaf
        EXPECT_EQ(KD_TRIVIAL, trivial);
        EXPECT_EQ(trivial->pointCount, 0);
        ZELkd_tree next(ps.pts(), 4, 1, 1, SPLIT_MIDPT);
        EXPECT_EQ(KD_TRIVIAL, trivial);
        EXPECT_EQ(checkTree(next), "");
    }
}

// Run in a fresh process: 0 when KD_TRIVIAL appears with the first tree and
// stays the same object, empty, through trees that use it and their deletion.
int sharedEmptyLeafLifecycle() {
    if (KD_TRIVIAL != nullptr) return 2;
    ZELkd_tree empty(nullptr, 0, 2);
    ZELkd_leaf *const first = KD_TRIVIAL;
    if (first == nullptr || first->pointCount != 0) return 3;
    // The midpoint cuts of 0, 0.1, 0.2, 10 leave an empty side at 2.5.
    PointSet ps(4, 1);
    const double v[4] = {0, 0.1, 0.2, 10};
    for (int i = 0; i < 4; i++) ps[i][0] = v[i];
    for (int round = 0; round < 5; round++) {
        ZELkd_tree kd(ps.pts(), 4, 1, 1, SPLIT_MIDPT);
        ZELbd_tree bd(ps.pts(), 4, 1, 1, SPLIT_MIDPT, SHRINK_CENTROID);
        if (countNodes(kd).trivial == 0 || KD_TRIVIAL != first) return 4;
    }
    if (KD_TRIVIAL != first || first->pointCount != 0) return 5;
    return 0;
}

TEST(KdTreeBuildDeathTest, TheSharedEmptyLeafIsCreatedOnceByTheFirstTree) {
    // The threadsafe style re-runs the binary for the child, so that it sees
    // the library before any tree exists.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(sharedEmptyLeafLifecycle()), ::testing::ExitedWithCode(0), "");
}

TEST(KdTreeChecker, FindsEveryKindOfFault) {
    PointSet ps(60, 2);
    testsupport::fill(ps, Shape::Uniform, 46);
    ZELkd_tree tree(ps.pts(), 60, 2, 3, SPLIT_MIDPT);
    ASSERT_EQ(checkTree(tree), "");
    auto root = dynamic_cast<ZELkd_split *>(tree.root);
    ASSERT_NE(root, nullptr);
    ZELkd_leaf *leaf = nullptr;
    for (ZELkd_node *n = tree.root; leaf == nullptr;) {
        auto s = dynamic_cast<ZELkd_split *>(n);
        if (s == nullptr) {
            leaf = dynamic_cast<ZELkd_leaf *>(n);
            break;
        }
        n = s->lowChild != KD_TRIVIAL ? s->lowChild : s->highChild;
    }
    ASSERT_NE(leaf, nullptr);
    const int last = tree.pointCount - 1;
    int saved = 0;
    double cut = 0;
    const struct {
        const char *what;
        std::function<void()> corrupt, repair;
    } faults[] = {
        {"two leaves swap a point", [&] { std::swap(tree.indices[0], tree.indices[last]); },
         [&] { std::swap(tree.indices[0], tree.indices[last]); }},
        {"an index twice",
         [&] {
             saved = tree.indices[1];
             tree.indices[1] = tree.indices[0];
         },
         [&] { tree.indices[1] = saved; }},
        {"cut moved",
         [&] {
             cut = root->cutVal;
             root->cutVal += 0.25;
         },
         [&] { root->cutVal = cut; }},
        {"cell bound wrong",
         [&] {
             cut = root->lowBound;
             root->lowBound -= 1;
         },
         [&] { root->lowBound = cut; }},
        {"box not tight",
         [&] {
             cut = tree.boxHigh[1];
             tree.boxHigh[1] += 1;
         },
         [&] { tree.boxHigh[1] = cut; }},
        {"overfull leaf", [&] { leaf->pointCount += 3; }, [&] { leaf->pointCount -= 3; }},
        {"leaf lost a point", [&] { leaf->pointCount -= 1; }, [&] { leaf->pointCount += 1; }},
        {"wrong bucket size", [&] { tree.bucketSize = 1; }, [&] { tree.bucketSize = 3; }},
    };
    for (const auto &f : faults) {
        f.corrupt();
        const std::string why = checkTree(tree);
        f.repair();
        EXPECT_NE(why, "") << f.what;
        ASSERT_EQ(checkTree(tree), "") << "repair of " << f.what;
    }
    // A split whose low child reaches below the high child's run.
    std::swap(root->lowChild, root->highChild);
    EXPECT_NE(checkTree(tree), "");
    std::swap(root->lowChild, root->highChild);

    // The midpoint cuts of 0, 0.1, 0.2, 10 leave an empty side at 2.5.
    PointSet line(4, 1);
    const double v[4] = {0, 0.1, 0.2, 10};
    for (int i = 0; i < 4; i++) line[i][0] = v[i];
    ZELkd_tree gappy(line.pts(), 4, 1, 1, SPLIT_MIDPT);
    ASSERT_GT(countNodes(gappy).trivial, 0);
    ASSERT_EQ(checkTree(gappy), "");
    KD_TRIVIAL->pointCount = 1;
    const std::string why = checkTree(gappy);
    KD_TRIVIAL->pointCount = 0;
    EXPECT_NE(why, "") << "KD_TRIVIAL holding a point";
}

// Termination on coincident points: every rule, both bucket sizes.

TEST(KdTreeBuild, OnlyCoincidentPointsEndWithinTheDepthBound) {
    PointSet ps(100000, 2);
    fillCoincident(ps, 100000, 0.25, 0.5);
    for (ZELsplitRule rule : {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR}) {
        for (int bs : {1, 5}) {
            SCOPED_TRACE(::testing::Message() << "100000 coincident points dim 2 rule " << rule << " bucket " << bs);
            ZELkd_tree tree(ps.pts(), 100000, 2, bs, rule);
            EXPECT_EQ(checkTree(tree), "");
            // No rule's cut separates coincident points: the median halves
            // them (17 levels for bucket size 1, 15 for 5), except where the
            // sliding fair rule peels one off per level, which it does down
            // to the depth bound.
            EXPECT_EQ(treeDepth(tree), rule == SPLIT_SL_FAIR ? testsupport::peelingDepth(100000, bs)
                                                              : halvingDepth(100000, bs));
        }
    }
}

TEST(KdTreeBuild, CoincidentPointsAmongOthersEndWithinTheDepthBound) {
    PointSet ps(11000, 2);
    testsupport::fill(ps, Shape::Uniform, 47);
    // At the origin: the midpoint rule, left alone, would halve toward them
    // more than a thousand times.
    fillCoincident(ps, 1000, 0, 0);
    for (ZELsplitRule rule : {SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR}) {
        for (int bs : {1, 5}) {
            SCOPED_TRACE(::testing::Message() << "1000 coincident at 0 among 10000 uniform seed 47 rule " << rule
                                              << " bucket " << bs);
            ZELkd_tree tree(ps.pts(), 11000, 2, bs, rule);
            EXPECT_EQ(checkTree(tree), "");
            EXPECT_LE(treeDepth(tree), ZEL_MAX_RULE_DEPTH + 31);
            // No leaf holds more than bs of the coincident points, so there are
            // at least 1000 / bs leaves and the tree is at least as deep as
            // the median tree over them.
            EXPECT_GE(treeDepth(tree), halvingDepth(1000, bs));
        }
    }
}

TEST(KdTreeBuild, SlidingFairCutOnTheCellsOwnFaceFallsBackToTheMedian) {
    // v = 0, 1, 1 in [0, 1]: sl_fair_split cuts at 1 with all three points
    // low, which would repeat forever; the median cut at 0.5 replaces it.
    PointSet ps(3, 1);
    ps[0][0] = 0;
    ps[1][0] = 1;
    ps[2][0] = 1;
    ZELkd_tree tree(ps.pts(), 3, 1, 1, SPLIT_SL_FAIR);
    EXPECT_EQ(checkTree(tree), "");
    auto root = dynamic_cast<ZELkd_split *>(tree.root);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->cutVal, 0.5);
    EXPECT_EQ(treeDepth(tree), 2);
    EXPECT_EQ(countNodes(tree).trivial, 0);
}

TEST(KdTreeBuild, FairRulesCopeWithALongSideWithoutSpread) {
    // P = (0, 0), (1, 0), (2, 0), Q = (10, 5), (10, -5). The root cut at 10/3
    // leaves P in the cell [0, 10/3] x [-5, 5]: its long side (dimension 1)
    // has no spread and dimension 0 is not eligible, so the fair rules fall
    // back to dimension 0 with cuts at the cell's own faces. fair_split's cut
    // (all points low, at the high face) is replaced by the median (0.5);
    // sl_fair_split slides to the highest point (2, with two points low).
    PointSet ps(5, 2);
    const double xy[5][2] = {{0, 0}, {1, 0}, {2, 0}, {10, 5}, {10, -5}};
    for (int i = 0; i < 5; i++) {
        ps[i][0] = xy[i][0];
        ps[i][1] = xy[i][1];
    }
    for (ZELsplitRule rule : {SPLIT_FAIR, SPLIT_SL_FAIR}) {
        SCOPED_TRACE(::testing::Message() << "rule " << rule);
        ZELkd_tree tree(ps.pts(), 5, 2, 1, rule);
        EXPECT_EQ(checkTree(tree), "");
        auto root = dynamic_cast<ZELkd_split *>(tree.root);
        ASSERT_NE(root, nullptr);
        EXPECT_EQ(root->cutDim, 0);
        EXPECT_DOUBLE_EQ(root->cutVal, 10.0 / 3.0);
        auto low = dynamic_cast<ZELkd_split *>(root->lowChild);
        ASSERT_NE(low, nullptr);
        EXPECT_EQ(low->cutDim, 0);
        EXPECT_EQ(low->cutVal, rule == SPLIT_FAIR ? 0.5 : 2.0);
    }
}

}  // namespace
