// What only the standard (depth-first) search does, on kd- and bd-trees:
// the order it keeps among equal distances, its split step's pruning at the
// k-th best, its visit limit at inner nodes, its refusal of k above the
// point count and the shrinking node's step. What it shares with the
// priority search is in both_searches_test.cpp.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "search_cases.h"
#include "search_kinds.h"
#include "search_spy.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Every test leaves the shared visit limit as it found it: off.
class StandardSearch : public ::testing::Test {
protected:
    void SetUp() override { zelMaxPtsVisit(0); }
    void TearDown() override { zelMaxPtsVisit(0); }
};

using StandardSearchDeathTest = StandardSearch;

// The order in which a near-first descent without pruning meets the points:
// at a cut the query's side first (the high side when the query lies on the
// cut), at a shrinking node the nearer of inner box and rest first (the
// inner box on equal distances). Equal-distance answers keep this order.
void descend(const ZELkd_node *node, const ZELcoord *q, ZELdist boxDist, std::vector<ZELidx> &order) {
    if (node == KD_TRIVIAL) return;
    if (auto shrink = dynamic_cast<const ZELbd_shrink *>(node)) {
        ZELdist inner = 0;
        for (int i = 0; i < shrink->boundCount; i++) {
            const ZELorthHalfSpace &h = shrink->bounds[i];
            if ((q[h.cutDim] - h.cutVal) * h.side < 0) inner += (q[h.cutDim] - h.cutVal) * (q[h.cutDim] - h.cutVal);
        }
        if (inner <= boxDist) {
            descend(shrink->inChild, q, inner, order);
            descend(shrink->outChild, q, boxDist, order);
        } else {
            descend(shrink->outChild, q, boxDist, order);
            descend(shrink->inChild, q, inner, order);
        }
        return;
    }
    if (auto split = dynamic_cast<const ZELkd_split *>(node)) {
        const double cutDiff = q[split->cutDim] - split->cutVal;
        const bool low = cutDiff < 0;
        double boxDiff = low ? split->lowBound - q[split->cutDim] : q[split->cutDim] - split->highBound;
        if (boxDiff < 0) boxDiff = 0;
        descend(low ? split->lowChild : split->highChild, q, boxDist, order);
        descend(low ? split->highChild : split->lowChild, q, (cutDiff * cutDiff - boxDiff * boxDiff) + boxDist, order);
        return;
    }
    auto leaf = dynamic_cast<const ZELkd_leaf *>(node);
    for (int i = 0; i < leaf->pointCount; i++) order.push_back(leaf->bucket[i]);
}

// An exact answer names, for every distance it reports, the first points
// at that distance in descent order, in that order.
std::vector<ZELidx> descentOrder(const ZELkd_tree &tree, const ZELcoord *q) {
    std::vector<ZELidx> order;
    descend(tree.root, q, zelBoxDistance(const_cast<ZELcoord *>(q), tree.boxLow, tree.boxHigh, tree.dim), order);
    return order;
}

std::string checkTieOrder(const ZELkd_tree &tree, const std::vector<ZELidx> &order, const ZELcoord *q,
                          const ZELidx *idx, const ZELdist *dist, int k) {
    std::map<ZELdist, std::vector<ZELidx>> metAt;  // the reported distances, points in descent order
    for (int i = 0; i < k && idx[i] != NO_INDEX; i++) metAt[dist[i]];
    for (ZELidx p : order) {
        auto at = metAt.find(zelDist(tree.dim, tree.points[p], const_cast<ZELcoord *>(q)));
        if (at != metAt.end()) at->second.push_back(p);
    }
    std::ostringstream why;
    for (int i = 0; i < k && idx[i] != NO_INDEX;) {
        int j = i;
        while (j < k && idx[j] != NO_INDEX && dist[j] == dist[i]) j++;
        std::vector<ZELidx> firstMet = metAt[dist[i]];
        firstMet.resize(std::min<std::size_t>(firstMet.size(), j - i));
        if (firstMet != std::vector<ZELidx>(idx + i, idx + j))
            why << "slots " << i << ".." << j - 1 << " at distance " << dist[i] << " not the first met in descent; ";
        i = j;
    }
    return why.str();
}

// Sweeps generated data: every tree kind, every query, the given ks; among
// equal distances the answer must name the first points met in descent
// order. (Its exactness is swept with the priority search's.)
void sweepTieOrder(Shape shape, std::uint32_t seed, int n, int dim, const std::vector<int> &ks, int stride, int extra) {
    int kMax = 0;
    for (int k : ks) kMax = std::max(kMax, k);
    std::vector<ZELidx> idx(kMax);
    std::vector<ZELdist> dist(kMax);
    sweepGenerated(shape, seed, n, dim, kMax, stride, extra,
                   [&](ZELkd_tree &tree, const TreeKind &, std::size_t qi, ZELpoint q, const std::vector<Neighbour> &) {
                       const std::vector<ZELidx> order = descentOrder(tree, q);
                       for (int k : ks) {
                           tree.zelkSearch(q, k, idx.data(), dist.data(), 0.0);
                           ASSERT_EQ(checkTieOrder(tree, order, q, idx.data(), dist.data(), k), "")
                               << "query " << qi << " k=" << k;
                       }
                   });
}

TEST_F(StandardSearch, TiesKeepTheDescentOrderOnSmallSetsForEveryK) {
    std::vector<int> everyK;
    for (int k = 1; k <= 40; k++) everyK.push_back(k);
    sweepTieOrder(Shape::Uniform, 11, 40, 3, everyK, 10, 4);
    sweepTieOrder(Shape::IntegerGrid, 12, 40, 2, everyK, 10, 4);
    sweepTieOrder(Shape::Clustered, 13, 40, 2, everyK, 10, 4);
    sweepTieOrder(Shape::Far, 14, 40, 2, everyK, 10, 4);
}

TEST_F(StandardSearch, TiesKeepTheDescentOrderOnLargerSets) {
    sweepTieOrder(Shape::Uniform, 21, 2000, 3, {1, 7, 30}, 200, 10);
    sweepTieOrder(Shape::IntegerGrid, 22, 2000, 3, {1, 7, 30}, 200, 10);
    sweepTieOrder(Shape::Clustered, 23, 2000, 3, {1, 7, 30}, 200, 10);
    sweepTieOrder(Shape::Far, 24, 2000, 2, {1, 7, 30}, 200, 10);
}

// Points -1 and +1 under one cut; the query 0 is equally far from both.
TEST_F(StandardSearch, TieOrderFollowsTheCutSide) {
    struct Case {
        ZELcoord cutVal;
        ZELidx first;
    };
    // On the cut the high side is searched first; below it the low side.
    const Case cases[] = {{0.0, 1}, {0.5, 0}, {-0.5, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cutVal);
        OneCutTree t(-1, 1, c.cutVal);
        ZELcoord q[1] = {0};
        ZELidx idx[2];
        ZELdist dist[2];
        t.tree.zelkSearch(q, 2, idx, dist);
        EXPECT_EQ(idx[0], c.first);
        EXPECT_EQ(idx[1], 1 - c.first);
        EXPECT_EQ(dist[0], 1.0);
        EXPECT_EQ(dist[1], 1.0);
        // A full list keeps the first met and drops the equal later one.
        t.tree.zelkSearch(q, 1, idx, dist);
        EXPECT_EQ(idx[0], c.first);
    }
}

// The split step on a hand-built node: the near child gets boxDist, the far
// child the cell distance with the cut dimension's part replaced, and only
// while that, times the error factor, is below the k-th best.
TEST_F(StandardSearch, SplitStepUpdatesTheFarCellDistance) {
    struct Case {
        const char *what;
        ZELcoord q0;
        ZELdist boxDist;
        double maxErr;
        ZELdist heldKey;  // a held candidate filling a one-slot list; 0: list of two, empty
        bool lowFirst;
        ZELdist farDist;  // -1: far child skipped
    };
    const Case cases[] = {
        {"below the cut", 4, 1, 1, 0, true, 2},
        {"on the cut: high first", 5, 1, 1, 0, false, 1},
        {"below the cell", 1, 1, 1, 0, true, 1 + 16 - 1},
        {"above the cell", 10, 1, 1, 0, false, 1 + 25 - 1},
        {"far cell not closer than the k-th", 4, 1, 1, 2, true, -1},
        {"far cell closer than the k-th", 4, 1, 1, 2.5, true, 2},
        {"error factor reaches the k-th", 4, 1, 4, 8, true, -1},
        {"error factor stays below it", 4, 1, 4, 8.5, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpySplitCase sc;
        ZELcoord q[2] = {c.q0, 1};
        // The leaves' own points lie beyond the held key, so they change nothing.
        ZELminKList list(c.heldKey == 0 ? 2 : 1);
        if (c.heldKey != 0) list.insert(c.heldKey, 99);
        ZELkdSearchContext ctx{2, q, c.maxErr, sc.ps.pts(), &list, 0, 0};
        if (c.heldKey != 0) sc.ps[0][0] = sc.ps[1][0] = 100;
        spyCalls().clear();
        sc.node->zel_search(ctx, c.boxDist);
        const auto &calls = spyCalls();
        ASSERT_EQ(calls.size(), c.farDist < 0 ? 1u : 2u);
        EXPECT_EQ(calls[0].node, c.lowFirst ? sc.low : sc.high);
        EXPECT_EQ(calls[0].boxDist, c.boxDist);
        if (c.farDist >= 0) {
            EXPECT_EQ(calls[1].node, c.lowFirst ? sc.high : sc.low);
            EXPECT_EQ(calls[1].boxDist, c.farDist);
        }
    }
}

TEST_F(StandardSearch, QueryOnTheRootCutOfBuiltTreesGoesHighFirst) {
    // Two points symmetric about 0 make every rule cut at 0.
    PointSet ps(2, 1);
    ps[0][0] = -1;
    ps[1][0] = 1;
    for (ZELsplitRule rule : kAllSplitRules) {
        SCOPED_TRACE(rule);
        ZELkd_tree tree(ps.pts(), 2, 1, 1, rule);
        auto root = dynamic_cast<ZELkd_split *>(tree.root);
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->cutVal, 0.0);
        ZELcoord q[1] = {0};
        ZELidx idx[2];
        ZELdist dist[2];
        tree.zelkSearch(q, 2, idx, dist);
        EXPECT_EQ(idx[0], 1);
        EXPECT_EQ(idx[1], 0);
    }
}

// Whether an inner node that goes on must call a recording child first: a
// split's near child, or either child of a shrinking node, unless trivial.
bool callsAChild(const ZELkd_node *node, const ZELcoord *q) {
    if (auto shrink = dynamic_cast<const ZELbd_shrink *>(node))
        return shrink->inChild != KD_TRIVIAL || shrink->outChild != KD_TRIVIAL;
    auto split = dynamic_cast<const ZELkd_split *>(node);
    return (q[split->cutDim] < split->cutVal ? split->lowChild : split->highChild) != KD_TRIVIAL;
}

TEST_F(StandardSearch, VisitLimitStopsAtSplitNodes) {
    const int n = 300, dim = 2;
    const std::uint32_t seed = 41;
    PointSet ps(n, dim);
    fill(ps, Shape::Uniform, seed);
    const auto queries = queriesFor(ps, Shape::Uniform, seed, 60, 5);
    int cutShort = 0;
    for (const TreeKind &kind : allTreeKinds()) {
        if (kind.bucket == 8) continue;
        SCOPED_TRACE(caseName(Shape::Uniform, seed, n, dim, kind));
        auto built = makeTree(ps, kind);
        SpyTree tree(*built);
        for (int limit : {1, 5, 20}) {
            zelMaxPtsVisit(limit);
            for (const auto &qv : queries) {
                ZELpoint q = const_cast<ZELcoord *>(qv.data());
                ZELidx idx[6];
                ZELdist dist[6];
                spyCalls().clear();
                tree.zelkSearch(q, 6, idx, dist);
                ASSERT_EQ(checkValid(idx, dist, 6, ps.pts(), n, dim, q), "") << "limit " << limit;
                int examined = 0;
                const auto &calls = spyCalls();
                for (std::size_t i = 0; i < calls.size(); i++) {
                    if (auto leaf = dynamic_cast<const ZELkd_leaf *>(calls[i].node)) {
                        examined += leaf->pointCount;
                    } else if (calls[i].visitedAtEntry > limit) {
                        // An inner node past the limit calls no child.
                        ASSERT_TRUE(i + 1 == calls.size() || calls[i + 1].depth <= calls[i].depth)
                            << "limit " << limit << " call " << i;
                    } else if (callsAChild(calls[i].node, q)) {
                        // One at the limit or below goes on into its children.
                        ASSERT_TRUE(i + 1 < calls.size() && calls[i + 1].depth == calls[i].depth + 1)
                            << "limit " << limit << " call " << i;
                    }
                }
                EXPECT_EQ(ZELptsVisited, examined);
                cutShort += examined < n;
            }
        }
    }
    EXPECT_GT(cutShort, 0);
}

TEST_F(StandardSearch, SingleLeafTreeExaminesEveryPointWhateverTheLimit) {
    const int n = 20, dim = 2;
    PointSet ps(n, dim);
    fill(ps, Shape::Uniform, 43);
    SCOPED_TRACE("uniform seed=43 n=20 dim=2 one leaf");
    ZELkd_tree tree(ps.pts(), n, dim, n);
    ASSERT_NE(dynamic_cast<ZELkd_leaf *>(tree.root), nullptr);
    const auto want = bruteForce(ps.pts(), n, dim, ps[3], 5);
    for (int limit : {-1, 1, 5}) {
        zelMaxPtsVisit(limit);
        ZELidx idx[5];
        ZELdist dist[5];
        tree.zelkSearch(ps[3], 5, idx, dist);
        EXPECT_EQ(compareExact(want, idx, dist, 5, ps.pts(), dim, ps[3]), "") << "limit " << limit;
        EXPECT_EQ(ZELptsVisited, n);
    }
}

TEST_F(StandardSearchDeathTest, MoreNeighboursThanPointsIsFatal) {
    PointSet ps(10, 2);
    fill(ps, Shape::Uniform, 56);
    ZELkd_tree tree(ps.pts(), 10, 2);
    ZELbd_tree bdTree(ps.pts(), 10, 2);
    ZELkd_tree empty(nullptr, 0, 2);
    ZELidx idx[11];
    ZELdist dist[11];
    const char *msg = "^ZEL: ERROR------->Requesting more near neighbors than data points<-------------ERROR\n$";
    EXPECT_EXIT(tree.zelkSearch(ps[0], 11, idx, dist), ::testing::ExitedWithCode(1), msg);
    EXPECT_EXIT(bdTree.zelkSearch(ps[0], 11, idx, dist), ::testing::ExitedWithCode(1), msg);
    EXPECT_EXIT(empty.zelkSearch(ps[0], 1, idx, dist), ::testing::ExitedWithCode(1), msg);
    ZELminKList list(11);
    ZELkdSearchContext ctx;
    ctx.pointMK = &list;
    ctx.maxPtsVisited = 0;
    EXPECT_EXIT(tree.zelkSearch(ctx, ps[0], 11, idx, dist), ::testing::ExitedWithCode(1), msg);
}

TEST_F(StandardSearch, ShrinkingNodeSearchesTheNearerSideFirst) {
    struct Case {
        ZELcoord q0, q1;
        ZELdist boxDist;
        ZELdist innerDist;
        bool innerFirst;
    };
    const Case cases[] = {
        {1, 8, 20, 13, true},     // only (0,4,+1) and (1,6,-1) exclude (1,8)
        {1, 8, 13, 13, true},     // equal distances: inner first
        {1, 8, 12.5, 13, false},  // the rest of the cell is nearer
        {5, 5, 0, 0, true},       // inside the inner box
        {4, 6, 0, 0, true},       // on a corner of it
        {7, 5, 0, 1, false},
    };
    for (const Case &c : cases) {
        for (bool throughGlobals : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "query (" << c.q0 << "," << c.q1 << ") boxDist " << c.boxDist
                                              << (throughGlobals ? " globals" : " context"));
            SpyShrinkCase sc;
            ZELcoord q[2] = {c.q0, c.q1};
            // A full list with a tiny k-th distance: the step still searches both.
            ZELminKList list(1);
            list.insert(0.25, 99);
            spyCalls().clear();
            if (throughGlobals) {
                ZELkdDim = 2, ZELkdQ = q, ZELkdMaxErr = 1, ZELkdPts = sc.ps.pts(), ZELkdPointMK = &list;
                ZELptsVisited = 0;
                sc.node->zel_search(c.boxDist);
                ZELkdPointMK = nullptr;
                EXPECT_EQ(ZELptsVisited, 2);
            } else {
                ZELkdSearchContext ctx{2, q, 1.0, sc.ps.pts(), &list, 0, 0};
                sc.node->zel_search(ctx, c.boxDist);
                EXPECT_EQ(ctx.ptsVisited, 2);
            }
            const auto &calls = spyCalls();
            ASSERT_EQ(calls.size(), 2u);
            const SpyCall &inCall = calls[c.innerFirst ? 0 : 1];
            const SpyCall &outCall = calls[c.innerFirst ? 1 : 0];
            EXPECT_EQ(inCall.node, sc.in);
            EXPECT_EQ(inCall.boxDist, c.innerDist);
            EXPECT_EQ(outCall.node, sc.out);
            EXPECT_EQ(outCall.boxDist, c.boxDist);
        }
    }
}

TEST_F(StandardSearch, ShrinkingNodePastTheVisitLimitTouchesNeitherChild) {
    for (int before : {1, 2}) {
        SpyShrinkCase sc;
        ZELcoord q[2] = {1, 8};
        ZELminKList list(1);
        zelMaxPtsVisit(1);
        ZELkdDim = 2, ZELkdQ = q, ZELkdMaxErr = 1, ZELkdPts = sc.ps.pts(), ZELkdPointMK = &list;
        ZELptsVisited = before;
        spyCalls().clear();
        sc.node->zel_search(20.0);
        ZELkdPointMK = nullptr;
        // Only a count strictly above the limit stops the step.
        const std::size_t calls = before > 1 ? 0 : 2;
        EXPECT_EQ(spyCalls().size(), calls) << "visited " << before;
        EXPECT_EQ(ZELptsVisited, before + static_cast<int>(calls)) << "visited " << before;

        ZELkdSearchContext ctx{2, q, 1.0, sc.ps.pts(), &list, before, 1};
        spyCalls().clear();
        sc.node->zel_search(ctx, 20.0);
        EXPECT_EQ(spyCalls().size(), calls) << "visited " << before;
    }
}

}  // namespace
