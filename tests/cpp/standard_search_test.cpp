// The standard (depth-first) search on kd- and bd-trees: exact answers and
// their tie order against brute force, the error bound, the visit limit,
// the global state, the re-entrant path and the shrinking node's step.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <thread>
#include <vector>

#include "search_cases.h"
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

// Sweeps generated data: every tree kind, every query, the given ks; the
// answer must be exact, in descent order among ties.
void sweepExact(Shape shape, std::uint32_t seed, int n, int dim, const std::vector<int> &ks, int stride, int extra) {
    PointSet ps(n, dim);
    fill(ps, shape, seed);
    const auto queries = queriesFor(ps, shape, seed, stride, extra);
    int kMax = 0;
    for (int k : ks) kMax = std::max(kMax, k);
    std::vector<std::vector<Neighbour>> truth;
    for (const auto &q : queries) truth.push_back(bruteForce(ps.pts(), n, dim, q.data(), kMax));
    std::vector<ZELidx> idx(kMax);
    std::vector<ZELdist> dist(kMax);
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(shape, seed, n, dim, kind));
        auto tree = makeTree(ps, kind);
        for (std::size_t qi = 0; qi < queries.size(); qi++) {
            ZELpoint q = const_cast<ZELcoord *>(queries[qi].data());
            const std::vector<ZELidx> order = descentOrder(*tree, q);
            for (int k : ks) {
                tree->zelkSearch(q, k, idx.data(), dist.data(), 0.0);
                std::vector<Neighbour> want(truth[qi].begin(), truth[qi].begin() + k);
                const std::string why = compareExact(want, idx.data(), dist.data(), k, ps.pts(), dim, q) +
                                        checkTieOrder(*tree, order, q, idx.data(), dist.data(), k);
                ASSERT_EQ(why, "") << "query " << qi << " k=" << k;
            }
        }
    }
}

TEST_F(StandardSearch, ExactOnSmallSetsForEveryK) {
    std::vector<int> everyK;
    for (int k = 1; k <= 40; k++) everyK.push_back(k);
    sweepExact(Shape::Uniform, 11, 40, 3, everyK, 10, 4);
    sweepExact(Shape::IntegerGrid, 12, 40, 2, everyK, 10, 4);
    sweepExact(Shape::Clustered, 13, 40, 2, everyK, 10, 4);
    sweepExact(Shape::Far, 14, 40, 2, everyK, 10, 4);
}

TEST_F(StandardSearch, ExactOnLargerSets) {
    sweepExact(Shape::Uniform, 21, 2000, 3, {1, 7, 30}, 200, 10);
    sweepExact(Shape::IntegerGrid, 22, 2000, 3, {1, 7, 30}, 200, 10);
    sweepExact(Shape::Clustered, 23, 2000, 3, {1, 7, 30}, 200, 10);
    sweepExact(Shape::Far, 24, 2000, 2, {1, 7, 30}, 200, 10);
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

TEST_F(StandardSearch, FarChildWhoseScaledDistanceEqualsTheKthIsSkipped) {
    // The far cell lies at squared distance 1 from the query, the near point
    // at 4: with eps = 1 the scaled far distance is exactly 4.
    for (double eps : {1.0, 0.99}) {
        OneCutTree t(-2, 3, 1);
        ZELcoord q[1] = {0};
        ZELidx idx[1];
        ZELdist dist[1];
        t.tree.zelkSearch(q, 1, idx, dist, eps);
        EXPECT_EQ(idx[0], 0);
        EXPECT_EQ(ZELptsVisited, eps == 1.0 ? 1 : 2) << "eps " << eps;
    }
}

TEST_F(StandardSearch, FarChildIsSkippedWhenTheNearPointIsCloserThanTheCut) {
    PruneCase pc;
    ZELcoord q[1] = {4};
    ZELidx idx[1];
    ZELdist dist[1];
    pc.tree.zelkSearch(q, 1, idx, dist);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(dist[0], 0.25);
    EXPECT_EQ(ZELptsVisited, 2);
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

TEST_F(StandardSearch, BucketOrderDecidesTiesInALeaf) {
    // Points -1, +1, 2; query 0. One leaf, the bucket order as given.
    PointSet ps(3, 1);
    ps[0][0] = -1;
    ps[1][0] = 1;
    ps[2][0] = 2;
    const std::vector<std::vector<ZELidx>> buckets = {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}};
    for (const auto &bucket : buckets) {
        ZELkd_tree tree(3, 1, 3);
        tree.points = ps.pts();
        for (int i = 0; i < 3; i++) tree.indices[i] = bucket[i];
        giveBox(tree);
        tree.root = new ZELkd_leaf(3, tree.indices);
        ZELcoord q[1] = {0};
        ZELidx idx[3];
        ZELdist dist[3];
        tree.zelkSearch(q, 3, idx, dist);
        const ZELidx firstTie = bucket[0] == 2 ? bucket[1] : bucket[0];
        EXPECT_EQ(idx[0], firstTie);
        EXPECT_EQ(idx[1], 1 - firstTie);
        EXPECT_EQ(idx[2], 2);
        tree.zelkSearch(q, 1, idx, dist);
        EXPECT_EQ(idx[0], firstTie);
    }
}

TEST_F(StandardSearch, DistanceCapIsInclusive) {
    FarCase fc;
    ASSERT_EQ(zelDist(2, fc.ps[1], fc.ps[0]), FAR_DISTANCE);
    ASSERT_GT(zelDist(2, fc.ps[2], fc.ps[0]), FAR_DISTANCE);
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::Far, 0, 4, 2, kind));
        auto tree = makeTree(fc.ps, kind);
        ZELidx idx[3];
        ZELdist dist[3];
        tree->zelkSearch(fc.ps[0], 3, idx, dist);
        EXPECT_EQ(idx[0], 3);
        EXPECT_EQ(dist[0], 1.0);
        EXPECT_EQ(idx[1], 1);
        EXPECT_EQ(dist[1], FAR_DISTANCE);
        EXPECT_EQ(idx[2], NO_INDEX);
        EXPECT_EQ(dist[2], FAR_DISTANCE);
    }
}

TEST_F(StandardSearch, PointsAtTheQueryAreNeverReported) {
    // All points equal to the query: nothing to report.
    PointSet same(5, 2);
    for (int i = 0; i < 5; i++) same[i][0] = 2, same[i][1] = 3;
    // A data point with two duplicates: only the one other point counts.
    PointSet dups(4, 2);
    const double coords[4][2] = {{0, 0}, {0, 0}, {1, 0}, {0, 0}};
    for (int i = 0; i < 4; i++) dups[i][0] = coords[i][0], dups[i][1] = coords[i][1];
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::IntegerGrid, 0, 5, 2, kind));
        ZELcoord q[2] = {2, 3};
        ZELidx idx[5];
        ZELdist dist[5];
        auto tree = makeTree(same, kind);
        tree->zelkSearch(q, 5, idx, dist);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(idx[i], NO_INDEX);
            EXPECT_EQ(dist[i], FAR_DISTANCE);
        }
        auto dupTree = makeTree(dups, kind);
        dupTree->zelkSearch(dups[0], 4, idx, dist);
        EXPECT_EQ(idx[0], 2);
        EXPECT_EQ(dist[0], 1.0);
        for (int i = 1; i < 4; i++) {
            EXPECT_EQ(idx[i], NO_INDEX);
            EXPECT_EQ(dist[i], FAR_DISTANCE);
        }
    }
}

TEST_F(StandardSearch, ApproximateAnswersStayWithinTheErrorBound) {
    const Shape shapes[] = {Shape::Uniform, Shape::IntegerGrid, Shape::Clustered};
    const double epss[] = {0.1, 0.5, 3.0};
    int inexact = 0;
    for (Shape shape : shapes) {
        const std::uint32_t seed = 31;
        const int n = 500, dim = 3, kMax = 10;
        PointSet ps(n, dim);
        fill(ps, shape, seed);
        const auto queries = queriesFor(ps, shape, seed, 25, 20);
        for (const TreeKind &kind : allTreeKinds()) {
            SCOPED_TRACE(caseName(shape, seed, n, dim, kind));
            auto tree = makeTree(ps, kind);
            for (const auto &qv : queries) {
                ZELpoint q = const_cast<ZELcoord *>(qv.data());
                const auto exact = bruteForce(ps.pts(), n, dim, q, kMax);
                for (double eps : epss) {
                    for (int k : {1, 4, kMax}) {
                        ZELidx idx[kMax];
                        ZELdist dist[kMax];
                        tree->zelkSearch(q, k, idx, dist, eps);
                        const std::string why =
                            checkValid(idx, dist, k, ps.pts(), n, dim, q) + checkWithinEps(exact, dist, k, eps);
                        ASSERT_EQ(why, "") << "eps=" << eps << " k=" << k;
                        for (int i = 0; i < k; i++) inexact += dist[i] != exact[i].dist;
                    }
                }
            }
        }
    }
    // The bound must have been used, or this test shows nothing.
    EXPECT_GT(inexact, 0);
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

TEST_F(StandardSearch, NegativeVisitLimitStopsAtTheRootSplit) {
    PointSet ps(50, 2);
    fill(ps, Shape::Uniform, 42);
    zelMaxPtsVisit(-1);
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::Uniform, 42, 50, 2, kind));
        auto tree = makeTree(ps, kind);
        ZELidx idx[3];
        ZELdist dist[3];
        tree->zelkSearch(ps[0], 3, idx, dist);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(idx[i], NO_INDEX);
            EXPECT_EQ(dist[i], FAR_DISTANCE);
        }
        EXPECT_EQ(ZELptsVisited, 0);
    }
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

TEST_F(StandardSearch, LeavesTheDocumentedGlobals) {
    const int n = 200, dim = 3;
    PointSet ps(n, dim);
    fill(ps, Shape::Clustered, 51);
    for (int shrink : {-1, static_cast<int>(SHRINK_CENTROID)}) {
        SCOPED_TRACE(caseName(Shape::Clustered, 51, n, dim, {SPLIT_DEFAULT, shrink, 3}));
        auto built = makeTree(ps, {SPLIT_DEFAULT, shrink, 3});
        SpyTree tree(*built);
        ZELcoord q[3] = {50, 50, 50};
        ZELidx idx[4];
        ZELdist dist[4];
        spyCalls().clear();
        tree.zelkSearch(q, 4, idx, dist, 0.5);
        EXPECT_EQ(ZELkdDim, dim);
        EXPECT_EQ(ZELkdQ, q);
        EXPECT_EQ(ZELkdMaxErr, 1.5 * 1.5);
        EXPECT_EQ(ZELkdPts, ps.pts());
        int examined = 0;
        for (const SpyCall &c : spyCalls())
            if (auto leaf = dynamic_cast<const ZELkd_leaf *>(c.node)) examined += leaf->pointCount;
        EXPECT_EQ(ZELptsVisited, examined);
        EXPECT_GT(examined, 0);
    }
}

// The node steps driven through the globals by hand do what zelkSearch does.
TEST_F(StandardSearch, NodeStepsOnTheGlobalsMatchTheTreeSearch) {
    const int n = 400, dim = 2, k = 5;
    const std::uint32_t seed = 52;
    PointSet ps(n, dim);
    fill(ps, Shape::IntegerGrid, seed);
    const auto queries = queriesFor(ps, Shape::IntegerGrid, seed, 40, 5);
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::IntegerGrid, seed, n, dim, kind));
        auto tree = makeTree(ps, kind);
        for (int limit : {0, 7}) {
            zelMaxPtsVisit(limit);
            for (double eps : {0.0, 0.5}) {
                for (const auto &qv : queries) {
                    ZELpoint q = const_cast<ZELcoord *>(qv.data());
                    ZELidx idx[k], handIdx[k];
                    ZELdist dist[k];
                    tree->zelkSearch(q, k, idx, dist, eps);
                    const int visited = ZELptsVisited;

                    ZELminKList list(k);
                    ZELkdDim = dim;
                    ZELkdQ = q;
                    ZELkdMaxErr = (1 + eps) * (1 + eps);
                    ZELkdPts = ps.pts();
                    ZELkdPointMK = &list;
                    ZELptsVisited = 0;
                    tree->root->zel_search(zelBoxDistance(q, tree->boxLow, tree->boxHigh, dim));
                    ZELkdPointMK = nullptr;
                    for (int i = 0; i < k; i++) {
                        handIdx[i] = list.infoAt(i);
                        EXPECT_EQ(list.keyAt(i), dist[i]);
                    }
                    EXPECT_EQ(std::vector<ZELidx>(handIdx, handIdx + k), std::vector<ZELidx>(idx, idx + k));
                    EXPECT_EQ(ZELptsVisited, visited);
                }
            }
        }
    }
}

// Runs the context search for every query; results laid out query by query.
void contextAnswers(const ZELkd_tree &tree, const std::vector<std::vector<double>> &queries, int k, double eps,
                    int limit, std::vector<ZELidx> &idx, std::vector<ZELdist> &dist, std::vector<int> &visited) {
    ZELminKList list(k);
    ZELkdSearchContext ctx;
    ctx.pointMK = &list;
    ctx.maxPtsVisited = limit;
    idx.assign(queries.size() * k, -7);
    dist.assign(queries.size() * k, -7);
    visited.assign(queries.size(), -7);
    for (std::size_t i = 0; i < queries.size(); i++) {
        tree.zelkSearch(ctx, const_cast<ZELcoord *>(queries[i].data()), k, &idx[i * k], &dist[i * k], eps);
        visited[i] = ctx.ptsVisited;
    }
}

TEST_F(StandardSearch, ContextSearchMatchesTheGlobalOne) {
    const int n = 500, dim = 3, k = 6;
    const std::uint32_t seed = 53;
    PointSet ps(n, dim);
    fill(ps, Shape::Clustered, seed);
    const auto queries = queriesFor(ps, Shape::Clustered, seed, 25, 10);
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::Clustered, seed, n, dim, kind));
        auto tree = makeTree(ps, kind);
        for (int limit : {0, 10}) {
            for (double eps : {0.0, 1.0}) {
                zelMaxPtsVisit(limit);
                std::vector<ZELidx> idx, gIdx(queries.size() * k);
                std::vector<ZELdist> dist, gDist(queries.size() * k);
                std::vector<int> visited, gVisited(queries.size());
                for (std::size_t i = 0; i < queries.size(); i++) {
                    tree->zelkSearch(const_cast<ZELcoord *>(queries[i].data()), k, &gIdx[i * k], &gDist[i * k], eps);
                    gVisited[i] = ZELptsVisited;
                }
                zelMaxPtsVisit(0);
                contextAnswers(*tree, queries, k, eps, limit, idx, dist, visited);
                EXPECT_EQ(idx, gIdx) << "limit " << limit << " eps " << eps;
                EXPECT_EQ(dist, gDist) << "limit " << limit << " eps " << eps;
                EXPECT_EQ(visited, gVisited) << "limit " << limit << " eps " << eps;
            }
        }
    }
}

TEST_F(StandardSearch, ThreadsWithTheirOwnContextsShareOneTree) {
    const int n = 3000, dim = 3, k = 8, threads = 6;
    const std::uint32_t seed = 54;
    PointSet ps(n, dim);
    fill(ps, Shape::Uniform, seed);
    const auto queries = queriesFor(ps, Shape::Uniform, seed, 10, 100);
    for (int shrink : {-1, static_cast<int>(SHRINK_SIMPLE)}) {
        SCOPED_TRACE(caseName(Shape::Uniform, seed, n, dim, {SPLIT_DEFAULT, shrink, 2}));
        auto tree = makeTree(ps, {SPLIT_DEFAULT, shrink, 2});
        std::vector<ZELidx> want(queries.size() * k);
        std::vector<ZELdist> wantDist(queries.size() * k);
        for (std::size_t i = 0; i < queries.size(); i++)
            tree->zelkSearch(const_cast<ZELcoord *>(queries[i].data()), k, &want[i * k], &wantDist[i * k]);
        std::vector<std::vector<ZELidx>> idx(threads);
        std::vector<std::vector<ZELdist>> dist(threads);
        std::vector<std::vector<int>> visited(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&, t] { contextAnswers(*tree, queries, k, 0.0, 0, idx[t], dist[t], visited[t]); });
        for (std::thread &th : pool) th.join();
        for (int t = 0; t < threads; t++) {
            EXPECT_EQ(idx[t], want) << "thread " << t << " shrink " << shrink;
            EXPECT_EQ(dist[t], wantDist) << "thread " << t << " shrink " << shrink;
        }
    }
}

TEST_F(StandardSearch, NonPositiveKWritesNothing) {
    PointSet ps(10, 2);
    fill(ps, Shape::Uniform, 55);
    ZELkd_tree tree(ps.pts(), 10, 2);
    ZELkd_tree empty(nullptr, 0, 2);
    ZELminKList list(1);
    ZELkdSearchContext ctx;
    ctx.pointMK = &list;
    ctx.maxPtsVisited = 0;
    for (int k : {0, -3}) {
        ZELidx idx[2] = {-7, -7};
        ZELdist dist[2] = {-7, -7};
        tree.zelkSearch(ps[0], k, idx, dist);
        tree.zelkSearch(ctx, ps[0], k, idx, dist);
        empty.zelkSearch(ps[0], k, idx, dist);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(idx[i], -7) << "k=" << k;
            EXPECT_EQ(dist[i], -7) << "k=" << k;
        }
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

TEST_F(StandardSearchDeathTest, ContextWithoutAListForKIsFatal) {
    PointSet ps(10, 2);
    fill(ps, Shape::Uniform, 57);
    ZELkd_tree tree(ps.pts(), 10, 2);
    ZELidx idx[3];
    ZELdist dist[3];
    ZELminKList two(2);
    ZELkdSearchContext none{0, nullptr, 0, nullptr, nullptr, 0, 0};
    ZELkdSearchContext small{0, nullptr, 0, nullptr, &two, 0, 0};
    EXPECT_EXIT(tree.zelkSearch(none, ps[0], 3, idx, dist), ::testing::ExitedWithCode(1), "^ZEL: ERROR------->");
    EXPECT_EXIT(tree.zelkSearch(small, ps[0], 3, idx, dist), ::testing::ExitedWithCode(1), "^ZEL: ERROR------->");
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
