// Tree-shape statistics: counts, depth and capped aspect ratios against an
// independent walk of generated kd- and bd-trees, the cells each node hands
// its children, the cap, merge, and trees without a root.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "tree_sweep.h"

using namespace testsupport;

namespace {

// Builds and drops a tree of no points, for what the constructor does to KD_TRIVIAL. Tests that
// use that pointer call this first instead of relying on an earlier test.
void ensureTrivialLeaf() { ZELkd_tree skeleton(0, 1, 1); }

// A leaf that remembers the cell it was handed.
class CellSpyLeaf : public ZELkd_leaf {
public:
    // Holds exactly one point, so two spies under a split or shrink account for a tree of two
    // points.
    explicit CellSpyLeaf(ZELidxArray bucket) : ZELkd_leaf(1, bucket) {}
    // The corners are copied at the moment of the call, because the parent may change the same
    // cell again once this returns. The base version still runs, so the leaf enters the counts and
    // the ratio sum as usual.
    void getStats(int dim, ZELkdStats &st, ZELorthRect &cell) override {
        calls++;
        low.assign(cell.low, cell.low + dim);
        high.assign(cell.high, cell.high + dim);
        ZELkd_leaf::getStats(dim, st, cell);
    }
    // Tests assert that this is 1 before they read low and high, which are empty until the first
    // visit and overwritten by a later one.
    int calls = 0;
    std::vector<double> low, high;
};

// A tree made by the size-only constructor, given a box and a hand-made
// root; the tree owns both.
class HandTree {
public:
    // The dimension is taken from low, so high must have as many entries. The box is whatever the
    // test asks for and need not fit any points. The root stays unset until the test assigns it.
    HandTree(const std::vector<double> &low, const std::vector<double> &high, int n, int bs)
        : tree_(n, static_cast<int>(low.size()), bs) {
        const int dim = static_cast<int>(low.size());
        tree_.boxLow = zelAllocPt(dim);
        tree_.boxHigh = zelAllocPt(dim);
        std::copy(low.begin(), low.end(), tree_.boxLow);
        std::copy(high.begin(), high.end(), tree_.boxHigh);
    }
    ZELkd_tree &tree() { return tree_; }
    // The address of position i in the tree's own index array, used as the bucket of a hand-made
    // leaf.
    ZELidxArray index(int i) { return tree_.indices + i; }

private:
    ZELkd_tree tree_;
};

// Copies a corner into a vector, both for whole-corner comparison and to keep its values from
// before a call that might change it.
std::vector<double> corner(ZELpoint p, int dim) { return std::vector<double>(p, p + dim); }

// Sets every field to 9, a value none of the tests using it expects, so a field that getStats
// forgets to write shows up instead of passing as zero.
ZELkdStats dirtyRecord() {
    ZELkdStats st;
    st.dim = st.pointCount = st.bucketSize = 9;
    st.leafCount = st.trivialLeafCount = st.splitCount = st.shrinkCount = st.depth = 9;
    st.aspectRatioSum = st.aspectRatioAvg = 9;
    return st;
}

// Three points fit in a bucket of 5, so neither tree divides its root and the only cell is the
// bounding box.
TEST(TreeStats, SingleLeafRootMeasuresTheBoundingBox) {
    PointSet ps(3, 2);
    // The first two points span the box and the third lies inside it, giving sides 4 and 1 and a
    // ratio of 4.
    const double coords[3][2] = {{0, 0}, {4, 1}, {2, 0.5}};
    for (int i = 0; i < 3; i++) std::copy(coords[i], coords[i] + 2, ps[i]);
    std::unique_ptr<ZELkd_tree> trees[] = {
        std::unique_ptr<ZELkd_tree>(new ZELkd_tree(ps.pts(), 3, 2, 5, SPLIT_KD)),
        std::unique_ptr<ZELkd_tree>(new ZELbd_tree(ps.pts(), 3, 2, 5, SPLIT_KD, SHRINK_CENTROID)),
    };
    for (auto &tree : trees) {
        ZELkdStats st = dirtyRecord();
        tree->getStats(st);
        EXPECT_EQ(st.dim, 2);
        EXPECT_EQ(st.pointCount, 3);
        EXPECT_EQ(st.bucketSize, 5);
        EXPECT_EQ(st.leafCount, 1);
        EXPECT_EQ(st.trivialLeafCount, 0);
        EXPECT_EQ(st.splitCount, 0);
        EXPECT_EQ(st.shrinkCount, 0);
        EXPECT_EQ(st.depth, 0);
        EXPECT_EQ(st.aspectRatioSum, 4.0f);  // the box is 4 by 1
        EXPECT_EQ(st.aspectRatioAvg, 4.0f);
    }
}

// The stored lowBound and highBound are deliberately not the cell's extent:
// the children's cells must come from the cut value alone.
TEST(TreeStats, SplitNarrowsTheCellAtTheCutValue) {
    // The cut at x = 4 gives cells of 4 by 2 and 6 by 2, with ratios 2 and 3: sum 5, and 2.5 on
    // average over two leaves. Had the stored bounds 1 and 9 been used, the low cell would begin
    // at x = 1.
    HandTree hand({0, 0}, {10, 2}, 2, 1);
    auto *low = new CellSpyLeaf(hand.index(0));
    auto *high = new CellSpyLeaf(hand.index(1));
    hand.tree().root = new ZELkd_split(0, 4, 1, 9, low, high);
    ZELkdStats st;
    hand.tree().getStats(st);
    // These are assertions rather than expectations because the recorded corners mean nothing if a
    // leaf was missed or visited twice.
    ASSERT_EQ(low->calls, 1);
    ASSERT_EQ(high->calls, 1);
    EXPECT_EQ(low->low, std::vector<double>({0, 0}));
    EXPECT_EQ(low->high, std::vector<double>({4, 2}));
    EXPECT_EQ(high->low, std::vector<double>({4, 0}));
    EXPECT_EQ(high->high, std::vector<double>({10, 2}));
    EXPECT_EQ(st.leafCount, 2);
    EXPECT_EQ(st.splitCount, 1);
    EXPECT_EQ(st.depth, 1);
    EXPECT_EQ(st.aspectRatioSum, 5.0f);  // 4 by 2, then 6 by 2
    EXPECT_EQ(st.aspectRatioAvg, 2.5f);
    // The tree's own box must come through the walk unchanged, whatever is done to the working
    // cell.
    EXPECT_EQ(corner(hand.tree().boxLow, 2), std::vector<double>({0, 0}));
    EXPECT_EQ(corner(hand.tree().boxHigh, 2), std::vector<double>({10, 2}));
}

// The trivial leaf's cell enters the sum but not the divisor.
TEST(TreeStats, TrivialHighChildCountsInTheSumOnly) {
    ensureTrivialLeaf();
    HandTree hand({0, 0}, {10, 2}, 1, 1);
    // The real leaf's cell is 4 by 2 and the trivial one's 6 by 2, so the sum is 2 + 3 = 5.
    // Dividing by the one real leaf gives 5; counting both would give 2.5.
    hand.tree().root = new ZELkd_split(0, 4, 0, 10, new ZELkd_leaf(1, hand.index(0)), KD_TRIVIAL);
    ZELkdStats st;
    hand.tree().getStats(st);
    EXPECT_EQ(st.leafCount, 1);
    EXPECT_EQ(st.trivialLeafCount, 1);
    EXPECT_EQ(st.splitCount, 1);
    EXPECT_EQ(st.aspectRatioSum, 5.0f);
    EXPECT_EQ(st.aspectRatioAvg, 5.0f);
}

// The inner cell is 2 by 6 with ratio 3, the outer one the full 10 by 10 with ratio 1, which gives
// the sum of 4 and the average of 2. The outer child comes after the inner one, so it also shows
// that the clipping was undone.
TEST(TreeStats, ShrinkHandsTheInnerChildTheClippedCellAndTheOuterChildItsOwn) {
    HandTree hand({0, 0}, {10, 10}, 2, 1);
    auto *in = new CellSpyLeaf(hand.index(0));
    auto *out = new CellSpyLeaf(hand.index(1));
    // Side 1 sets a lower bound and side -1 an upper one: x from 4 to 6 and y from 4 up. With no
    // upper bound on y, the inner cell keeps the outer cell's 10 there.
    ZELorthHalfSpace *bounds = new ZELorthHalfSpace[3]{{0, 4, 1}, {0, 6, -1}, {1, 4, 1}};
    hand.tree().root = new ZELbd_shrink(3, bounds, in, out);
    ZELkdStats st;
    hand.tree().getStats(st);
    ASSERT_EQ(in->calls, 1);
    ASSERT_EQ(out->calls, 1);
    EXPECT_EQ(in->low, std::vector<double>({4, 4}));
    EXPECT_EQ(in->high, std::vector<double>({6, 10}));
    EXPECT_EQ(out->low, std::vector<double>({0, 0}));
    EXPECT_EQ(out->high, std::vector<double>({10, 10}));
    EXPECT_EQ(st.leafCount, 2);
    EXPECT_EQ(st.shrinkCount, 1);
    EXPECT_EQ(st.splitCount, 0);
    EXPECT_EQ(st.depth, 1);
    EXPECT_EQ(st.aspectRatioSum, 4.0f);  // 2 by 6, then 10 by 10
    EXPECT_EQ(st.aspectRatioAvg, 2.0f);
    EXPECT_EQ(corner(hand.tree().boxLow, 2), std::vector<double>({0, 0}));
    EXPECT_EQ(corner(hand.tree().boxHigh, 2), std::vector<double>({10, 10}));
}

// (4,4), (5,5), (6,6) in [0,10]^2 with leaf limit 2: a shrink to [4,6]^2
// whose inner side is split at 4.5 and whose outer side is trivial.
TEST(TreeStats, SimpleShrinkExample) {
    PointSet ps(3, 2);
    for (int i = 0; i < 3; i++) ps[i][0] = ps[i][1] = 4 + i;
    HandTree hand({0, 0}, {10, 10}, 3, 2);
    // The box stays [0, 10]^2 rather than being fitted to the points; a tight box would already be
    // [4, 6]^2 and leave a shrink nothing to cut away.
    hand.tree().points = ps.pts();
    // The builder gets this separate working cell, while getStats later starts from the tree's
    // stored corners.
    ZELorthRect cell(2, hand.tree().boxLow, hand.tree().boxHigh);
    hand.tree().root = rbd_tree(ps.pts(), hand.tree().indices, 3, 2, 2, cell, kd_split, SHRINK_SIMPLE);
    ZELkdStats st;
    hand.tree().getStats(st);
    // One leaf holds (4,4), the other (5,5) and (6,6), which is within the limit of 2.
    EXPECT_EQ(st.leafCount, 2);
    EXPECT_EQ(st.trivialLeafCount, 1);
    EXPECT_EQ(st.splitCount, 1);
    EXPECT_EQ(st.shrinkCount, 1);
    EXPECT_EQ(st.depth, 2);
    // Cells 0.5 by 2 and 1.5 by 2 inside, the whole 10 by 10 outside.
    EXPECT_FLOAT_EQ(st.aspectRatioSum, 4.0f + 2.0f / 1.5f + 1.0f);
    // The sum, about 6.33, includes the trivial outer cell but is divided by the two real leaves,
    // giving about 3.17. As 2 / 1.5 has no exact binary value, the comparison allows for rounding.
    EXPECT_FLOAT_EQ(st.aspectRatioAvg, (4.0f + 2.0f / 1.5f + 1.0f) / 2.0f);
}

// Runs each cell through an ordinary leaf and KD_TRIVIAL, which must contribute the same ratio and
// differ only in which leaf counter they raise. Zero-length sides lead to 1/0 or 0/0, and both of
// these, like NaN, must end at the cap.
TEST(LeafStats, AspectRatioIsCappedAtOneHundred) {
    ensureTrivialLeaf();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        std::vector<double> low, high;
        float contributes;
    } cases[] = {
        {"side of length zero", {0, 0}, {0, 1}, 100},
        {"all sides zero", {3, 3}, {3, 3}, 100},
        {"ratio exactly 100", {0, 0}, {100, 1}, 100},
        {"ratio 99.5", {0, 0}, {99.5, 1}, 99.5},
        {"ratio 150", {0, 0}, {1, 150}, 100},
        {"ratio 1.5", {0, 0}, {3, 2}, 1.5},
        {"ratio 1 in three dimensions", {0, 0, 0}, {2, 2, 2}, 1},
        {"NaN coordinate", {0, 0}, {nan, 1}, 100},
    };
    // The leaf gets a bucket of its own and belongs to no tree, so only the cell passed in can
    // affect the ratio.
    ZELidx one[1] = {0};
    ZELkd_leaf leaf(1, one);
    for (const auto &c : cases) {
        for (ZELkd_leaf *node : {&leaf, KD_TRIVIAL}) {
            SCOPED_TRACE(std::string(c.name) + (node == KD_TRIVIAL ? ", trivial leaf" : ", leaf"));
            const int dim = static_cast<int>(c.low.size());
            // The constructor takes non-const pointers, hence the casts on the table's data.
            ZELorthRect cell(dim, const_cast<double *>(c.low.data()), const_cast<double *>(c.high.data()));
            ZELkdStats st = dirtyRecord();
            node->getStats(dim, st, cell);
            // The expected ratios, 99.5 and 1.5 among them, are exact in single precision, so
            // plain equality is enough.
            EXPECT_EQ(st.aspectRatioSum, c.contributes);
            EXPECT_EQ(st.leafCount, node == KD_TRIVIAL ? 0 : 1);
            EXPECT_EQ(st.trivialLeafCount, node == KD_TRIVIAL ? 1 : 0);
            // A leaf fills its record from scratch, header included.
            EXPECT_EQ(st.dim, 0);
            EXPECT_EQ(st.pointCount, 0);
            EXPECT_EQ(st.bucketSize, 0);
            EXPECT_EQ(st.splitCount, 0);
            EXPECT_EQ(st.shrinkCount, 0);
            EXPECT_EQ(st.depth, 0);
            // A single node leaves the average at 0; it is the tree's getStats that reports one.
            EXPECT_EQ(st.aspectRatioAvg, 0);
        }
    }
}

// The two records differ in their headers and averages, so a merge that copied either from the
// source would be noticed. Those fields must stay the target's, while the counts and the ratio sum
// add up, as in 5 + 2 = 7 leaves and 7.5 + 2.25 = 9.75.
TEST(StatsRecord, MergeAddsCountsAndKeepsTheLargerDepth) {
    const struct {
        // The source is shallower, deeper and equally deep in turn, so neither adding the depths
        // nor overwriting with the source's would pass.
        int from, into, expected;
    } cases[] = {{3, 5, 5}, {3, 2, 3}, {4, 4, 4}};
    for (const auto &c : cases) {
        SCOPED_TRACE("depth " + std::to_string(c.from) + " into " + std::to_string(c.into));
        ZELkdStats into;
        into.reset(3, 50, 4);
        into.leafCount = 5;
        into.trivialLeafCount = 1;
        into.splitCount = 4;
        into.shrinkCount = 1;
        into.depth = c.into;
        into.aspectRatioSum = 7.5f;
        into.aspectRatioAvg = 1.5f;
        ZELkdStats from;
        from.reset(2, 9, 8);
        from.leafCount = 2;
        from.trivialLeafCount = 3;
        from.splitCount = 1;
        from.shrinkCount = 2;
        from.depth = c.from;
        from.aspectRatioSum = 2.25f;
        // An average cannot be added to another, so this value must leave no trace in the target.
        from.aspectRatioAvg = 99;
        into.merge(from);
        EXPECT_EQ(into.depth, c.expected);
        EXPECT_EQ(into.leafCount, 7);
        EXPECT_EQ(into.trivialLeafCount, 4);
        EXPECT_EQ(into.splitCount, 5);
        EXPECT_EQ(into.shrinkCount, 3);
        EXPECT_EQ(into.aspectRatioSum, 9.75f);
        EXPECT_EQ(into.dim, 3);
        EXPECT_EQ(into.pointCount, 50);
        EXPECT_EQ(into.bucketSize, 4);
        EXPECT_EQ(into.aspectRatioAvg, 1.5f);
    }
}

// Two trees have no points, while the third was given only a size and has no root despite its
// count of 7. The average must be 0 in each case, not the NaN that dividing by zero leaves would
// give.
TEST(TreeStats, TreesWithoutARootGiveTheirHeaderAndZeros) {
    PointSet none(0, 2);
    std::unique_ptr<ZELkd_tree> trees[] = {
        std::unique_ptr<ZELkd_tree>(new ZELkd_tree(none.pts(), 0, 2, 3)),
        std::unique_ptr<ZELkd_tree>(new ZELbd_tree(none.pts(), 0, 2, 3, SPLIT_FAIR, SHRINK_CENTROID)),
        std::unique_ptr<ZELkd_tree>(new ZELkd_tree(7, 2, 3)),
    };
    for (auto &tree : trees) {
        SCOPED_TRACE("pointCount " + std::to_string(tree->pointCount));
        ZELkdStats st = dirtyRecord();
        tree->getStats(st);
        EXPECT_EQ(st.dim, 2);
        EXPECT_EQ(st.pointCount, tree->pointCount);
        EXPECT_EQ(st.bucketSize, 3);
        // The dirty record held 9 in each of these fields, so a zero total shows that they were
        // cleared.
        EXPECT_EQ(st.leafCount + st.trivialLeafCount + st.splitCount + st.shrinkCount + st.depth, 0);
        EXPECT_EQ(st.aspectRatioSum, 0);
        EXPECT_EQ(st.aspectRatioAvg, 0);
    }
}

// What getStats should find, walked independently with cells copied at
// every node rather than narrowed in place.
struct Expected {
    int leaves = 0, trivial = 0, splits = 0, shrinks = 0, depth = 0;
    // Kept in double precision, so the comparison with the library's float sum needs a tolerance.
    double ratioSum = 0;
};

// Longest side over shortest, at most 100. In one dimension both are the same side, so the ratio
// is 1, or 100 when the cell has zero width and 0/0 gives NaN.
double cappedRatio(const std::vector<double> &low, const std::vector<double> &high) {
    double longest = -std::numeric_limits<double>::infinity(), shortest = std::numeric_limits<double>::infinity();
    for (std::size_t d = 0; d < low.size(); d++) {
        longest = std::max(longest, high[d] - low[d]);
        shortest = std::min(shortest, high[d] - low[d]);
    }
    const double r = longest / shortest;
    // The comparison is false for NaN and for infinity, so both fall to the cap; std::min with its
    // arguments in the wrong order could let NaN through.
    return r < 100 ? r : 100;  // NaN too
}

// Returns the subtree's depth.
int walk(const ZELkd_node *node, std::vector<double> low, std::vector<double> high, Expected &e) {
    if (auto split = dynamic_cast<const ZELkd_split *>(node)) {
        e.splits++;
        // lowHigh is the low child's upper corner and highLow the high child's lower corner. The
        // other two corners are the parent's own.
        std::vector<double> lowHigh = high, highLow = low;
        lowHigh[split->cutDim] = split->cutVal;
        highLow[split->cutDim] = split->cutVal;
        const int a = walk(split->lowChild, low, lowHigh, e);
        const int b = walk(split->highChild, highLow, high, e);
        return 1 + std::max(a, b);
    }
    if (auto shrink = dynamic_cast<const ZELbd_shrink *>(node)) {
        e.shrinks++;
        std::vector<double> innerLow = low, innerHigh = high;
        // Only sides named by a half-space move; the rest keep the outer cell's values.
        for (int i = 0; i < shrink->boundCount; i++) {
            const ZELorthHalfSpace &h = shrink->bounds[i];
            (h.side > 0 ? innerLow : innerHigh)[h.cutDim] = h.cutVal;
        }
        const int a = walk(shrink->inChild, innerLow, innerHigh, e);
        const int b = walk(shrink->outChild, low, high, e);
        return 1 + std::max(a, b);
    }
    (node == KD_TRIVIAL ? e.trivial : e.leaves)++;
    // Both kinds of leaf add their cell's ratio; the split between real and trivial ones matters
    // only to the counters and the later division.
    e.ratioSum += cappedRatio(low, high);
    return 0;
}

// Covers each mix of shape, dimension, bucket size and build. The integer grid brings many
// duplicates, and so narrow or zero-width cells that reach the cap.
TEST(TreeStats, GeneratedTreesMatchAnIndependentWalk) {
    const Shape shapes[] = {Shape::Uniform, Shape::Clustered, Shape::IntegerGrid};
    std::uint32_t seed = 6200;
    for (Shape shape : shapes)
        for (int dim : {1, 2, 4})
            for (int bs : {1, 5})
                for (const Build &b : everyBuild(bs)) {
                    const int n = 300;
                    // Each case gets its own seed, which the trace prints, so a failing data set
                    // can be generated again.
                    seed++;
                    SCOPED_TRACE(caseName(DataCase{shape, n, dim, seed}, b));
                    PointSet ps(n, dim);
                    fill(ps, shape, seed);
                    std::unique_ptr<ZELkd_tree> tree(makeTree(b, ps.pts(), n, dim));
                    // Taken before getStats runs, so they serve both as the start of the
                    // independent walk and as the reference for an unchanged box.
                    const std::vector<double> boxLow = corner(tree->boxLow, dim);
                    const std::vector<double> boxHigh = corner(tree->boxHigh, dim);
                    Expected e;
                    const int depth = walk(tree->root, boxLow, boxHigh, e);

                    ZELkdStats st;
                    tree->getStats(st);
                    EXPECT_EQ(st.dim, dim);
                    EXPECT_EQ(st.pointCount, n);
                    EXPECT_EQ(st.bucketSize, bs);
                    // In a tree whose inner nodes all have two children, leaves outnumber inner
                    // nodes by one. This ties the four counts together without using the
                    // independent walk.
                    EXPECT_EQ(st.leafCount + st.trivialLeafCount, st.splitCount + st.shrinkCount + 1);
                    EXPECT_EQ(st.leafCount, e.leaves);
                    EXPECT_EQ(st.trivialLeafCount, e.trivial);
                    EXPECT_EQ(st.splitCount, e.splits);
                    EXPECT_EQ(st.shrinkCount, e.shrinks);
                    EXPECT_EQ(st.depth, depth);
                    // The library sums in single precision.
                    EXPECT_NEAR(st.aspectRatioSum, e.ratioSum, 1e-4 * e.ratioSum);
                    // Checks the average against the library's own sum, so it tests the division
                    // by real leaves apart from any rounding in the sum. With 300 points there is
                    // at least one such leaf.
                    EXPECT_FLOAT_EQ(st.aspectRatioAvg, st.aspectRatioSum / static_cast<float>(st.leafCount));
                    EXPECT_EQ(corner(tree->boxLow, dim), boxLow);
                    EXPECT_EQ(corner(tree->boxHigh, dim), boxHigh);

                    // The root, handed a cell of its own, gives that cell back unchanged.
                    ZELorthRect cell(dim, tree->boxLow, tree->boxHigh);
                    ZELkdStats direct;
                    tree->root->getStats(dim, direct, cell);
                    // Nodes that narrow the cell for a child must restore it before returning; a
                    // forgotten side would show here and would also spoil the cells of nodes
                    // visited later.
                    EXPECT_EQ(corner(cell.low, dim), boxLow);
                    EXPECT_EQ(corner(cell.high, dim), boxHigh);
                    EXPECT_EQ(direct.leafCount, e.leaves);
                    EXPECT_EQ(direct.depth, depth);
                }
}

}  // namespace
