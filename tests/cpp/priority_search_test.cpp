// The priority (best-first) search on kd- and bd-trees: exact answers
// against brute force (k above the point count included), the error bound,
// the visit limit, the global state, the re-entrant path and the shrinking
// node's step.

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "search_cases.h"
#include "search_spy.h"
#include "test_support.h"

using namespace testsupport;

namespace {

// Every test leaves the shared visit limit as it found it: off.
class PrioritySearch : public ::testing::Test {
protected:
    void SetUp() override { zelMaxPtsVisit(0); }
    void TearDown() override { zelMaxPtsVisit(0); }
};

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
            for (int k : ks) {
                tree->zelkPriSearch(q, k, idx.data(), dist.data(), 0.0);
                std::vector<Neighbour> want(truth[qi].begin(), truth[qi].begin() + k);
                ASSERT_EQ(compareExact(want, idx.data(), dist.data(), k, ps.pts(), dim, q), "")
                    << "query " << qi << " k=" << k;
            }
        }
    }
}

TEST_F(PrioritySearch, ExactOnSmallSetsForEveryK) {
    // Up to five more than there are points: the surplus slots stay unfilled.
    std::vector<int> everyK;
    for (int k = 1; k <= 45; k++) everyK.push_back(k);
    sweepExact(Shape::Uniform, 111, 40, 3, everyK, 10, 4);
    sweepExact(Shape::IntegerGrid, 112, 40, 2, everyK, 10, 4);
    sweepExact(Shape::Clustered, 113, 40, 2, everyK, 10, 4);
    sweepExact(Shape::Far, 114, 40, 2, everyK, 10, 4);
}

TEST_F(PrioritySearch, ExactOnLargerSets) {
    sweepExact(Shape::Uniform, 121, 2000, 3, {1, 7, 30}, 200, 10);
    sweepExact(Shape::IntegerGrid, 122, 2000, 3, {1, 7, 30}, 200, 10);
    sweepExact(Shape::Clustered, 123, 2000, 3, {1, 7, 30}, 200, 10);
    sweepExact(Shape::Far, 124, 2000, 2, {1, 7, 30}, 200, 10);
}

TEST_F(PrioritySearch, MoreNeighboursThanPointsLeavesSlotsUnfilled) {
    PointSet ps(2, 2);
    ps[0][0] = 1, ps[0][1] = 0;
    ps[1][0] = 0, ps[1][1] = 2;
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::Uniform, 0, 2, 2, kind));
        auto tree = makeTree(ps, kind);
        ZELcoord q[2] = {0, 0};
        ZELidx idx[3];
        ZELdist dist[3];
        tree->zelkPriSearch(q, 3, idx, dist);
        EXPECT_EQ(idx[0], 0);
        EXPECT_EQ(dist[0], 1.0);
        EXPECT_EQ(idx[1], 1);
        EXPECT_EQ(dist[1], 4.0);
        EXPECT_EQ(idx[2], NO_INDEX);
        EXPECT_EQ(dist[2], FAR_DISTANCE);
    }
}

TEST_F(PrioritySearch, DistanceCapIsInclusive) {
    FarCase fc;
    ASSERT_EQ(zelDist(2, fc.ps[1], fc.ps[0]), FAR_DISTANCE);
    ASSERT_GT(zelDist(2, fc.ps[2], fc.ps[0]), FAR_DISTANCE);
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::Far, 0, 4, 2, kind));
        auto tree = makeTree(fc.ps, kind);
        ZELidx idx[5];
        ZELdist dist[5];
        tree->zelkPriSearch(fc.ps[0], 5, idx, dist);
        EXPECT_EQ(idx[0], 3);
        EXPECT_EQ(dist[0], 1.0);
        // The simple shrink with one point per leaf gives the point at the
        // cap an inner box of its own, whose key is then the cap itself: a
        // cell at the cap is never visited. Every other tree reaches it.
        const bool cellAtCap = kind.shrink == SHRINK_SIMPLE || kind.shrink == SHRINK_DEFAULT;
        const bool reached = !(cellAtCap && kind.bucket == 1);
        EXPECT_EQ(idx[1], reached ? 1 : NO_INDEX);
        EXPECT_EQ(dist[1], FAR_DISTANCE);
        for (int i = 2; i < 5; i++) {
            EXPECT_EQ(idx[i], NO_INDEX);
            EXPECT_EQ(dist[i], FAR_DISTANCE);
        }
    }
}

TEST_F(PrioritySearch, LeavesOutDuplicatesOfTheQueryOnly) {
    // Point 0 and its duplicates 1 and 3; points 2 and 4 duplicate each other.
    PointSet ps(5, 2);
    const double coords[5][2] = {{0, 0}, {0, 0}, {1, 0}, {0, 0}, {1, 0}};
    for (int i = 0; i < 5; i++) ps[i][0] = coords[i][0], ps[i][1] = coords[i][1];
    PointSet same(4, 2);
    for (int i = 0; i < 4; i++) same[i][0] = 2, same[i][1] = 3;
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::IntegerGrid, 0, 5, 2, kind));
        auto tree = makeTree(ps, kind);
        ZELidx idx[5];
        ZELdist dist[5];
        tree->zelkPriSearch(ps[0], 5, idx, dist);
        EXPECT_EQ(std::set<ZELidx>({idx[0], idx[1]}), std::set<ZELidx>({2, 4}));
        EXPECT_EQ(dist[0], 1.0);
        EXPECT_EQ(dist[1], 1.0);
        for (int i = 2; i < 5; i++) EXPECT_EQ(idx[i], NO_INDEX);
        auto sameTree = makeTree(same, kind);
        sameTree->zelkPriSearch(same[0], 4, idx, dist);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(idx[i], NO_INDEX);
            EXPECT_EQ(dist[i], FAR_DISTANCE);
        }
    }
}

TEST_F(PrioritySearch, ApproximateAnswersStayWithinTheErrorBound) {
    const Shape shapes[] = {Shape::Uniform, Shape::IntegerGrid, Shape::Clustered};
    int inexact = 0;
    for (Shape shape : shapes) {
        const std::uint32_t seed = 131;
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
                for (double eps : {0.1, 0.5, 3.0}) {
                    for (int k : {1, 4, kMax}) {
                        ZELidx idx[kMax];
                        ZELdist dist[kMax];
                        tree->zelkPriSearch(q, k, idx, dist, eps);
                        const std::string why =
                            checkValid(idx, dist, k, ps.pts(), n, dim, q) + checkWithinEps(exact, dist, k, eps);
                        ASSERT_EQ(why, "") << "eps=" << eps << " k=" << k;
                        for (int i = 0; i < k; i++) inexact += dist[i] != exact[i].dist;
                    }
                }
            }
        }
    }
    EXPECT_GT(inexact, 0);
}

TEST_F(PrioritySearch, PoppedCellWhoseScaledKeyEqualsTheKthIsDropped) {
    // The far cell's key is 1, the near point's squared distance 4: with
    // eps = 1 the scaled key is exactly 4.
    for (double eps : {1.0, 0.99}) {
        OneCutTree t(-2, 3, 1);
        ZELcoord q[1] = {0};
        ZELidx idx[1];
        ZELdist dist[1];
        t.tree.zelkPriSearch(q, 1, idx, dist, eps);
        EXPECT_EQ(idx[0], 0);
        EXPECT_EQ(ZELptsVisited, eps == 1.0 ? 1 : 2) << "eps " << eps;
    }
}

TEST_F(PrioritySearch, FarCellIsDroppedWhenTheNearPointIsCloserThanTheCut) {
    PruneCase pc;
    ZELcoord q[1] = {4};
    ZELidx idx[1];
    ZELdist dist[1];
    pc.tree.zelkPriSearch(q, 1, idx, dist);
    EXPECT_EQ(idx[0], 1);
    EXPECT_EQ(dist[0], 0.25);
    EXPECT_EQ(ZELptsVisited, 2);
}

// The split step on a hand-built node: it goes down the near child with
// boxDist and queues the far child under the cell distance with the cut
// dimension's part replaced, unless the far child is KD_TRIVIAL.
TEST_F(PrioritySearch, SplitStepQueuesTheFarCell) {
    struct Case {
        const char *what;
        bool trivialLow, trivialHigh;
        ZELcoord q0;
        bool lowNear;
        ZELdist farKey;  // -1: nothing queued
    };
    const Case cases[] = {
        {"below the cut", false, false, 4, true, 2},
        {"on the cut: high is near", false, false, 5, false, 1},
        {"below the cell", false, false, 1, true, 1 + 16 - 1},
        {"above the cell", false, false, 10, false, 1 + 25 - 1},
        {"trivial far child is not queued", false, true, 4, true, -1},
        {"trivial near child is still called", true, false, 4, true, 2},
    };
    for (const Case &c : cases) {
        for (bool throughGlobals : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << (throughGlobals ? " globals" : " context"));
            SpySplitCase sc(c.trivialLow, c.trivialHigh);
            ZELcoord q[2] = {c.q0, 1};
            ZELminKList list(2);
            ZELboxQueue pq(2);
            spyCalls().clear();
            const ZELdist boxDist = 1;
            if (throughGlobals) {
                ZELprDim = 2, ZELprQ = q, ZELprMaxErr = 1, ZELprPts = sc.ps.pts();
                ZELprPointMK = &list, ZELprBoxPQ = &pq;
                ZELptsVisited = 0;
                sc.node->zel_pri_search(boxDist);
                ZELprPointMK = nullptr, ZELprBoxPQ = nullptr;
            } else {
                ZELprSearchContext ctx{2, q, 1.0, sc.ps.pts(), &pq, &list, 0, 0};
                sc.node->zel_pri_search(ctx, boxDist);
            }
            const ZELkd_node *nearChild = c.lowNear ? sc.low : sc.high;
            if (nearChild != nullptr) {
                ASSERT_EQ(spyCalls().size(), 1u);
                EXPECT_EQ(spyCalls()[0].node, nearChild);
                EXPECT_EQ(spyCalls()[0].boxDist, boxDist);
            } else {
                EXPECT_TRUE(spyCalls().empty());
            }
            ASSERT_EQ(pq.count, c.farKey < 0 ? 0 : 1);
            if (c.farKey >= 0) {
                EXPECT_EQ(pq.heap[1].node, c.lowNear ? static_cast<ZELkd_node *>(sc.high) : sc.low);
                EXPECT_EQ(pq.heap[1].key, c.farKey);
            }
        }
    }
}

TEST_F(PrioritySearch, VisitLimitIsTestedBeforeEveryPop) {
    const int n = 300, dim = 2;
    const std::uint32_t seed = 141;
    PointSet ps(n, dim);
    fill(ps, Shape::Uniform, seed);
    const auto queries = queriesFor(ps, Shape::Uniform, seed, 60, 5);
    int cutShort = 0;
    for (const TreeKind &kind : allTreeKinds()) {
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
                tree.zelkPriSearch(q, 6, idx, dist);
                ASSERT_EQ(checkValid(idx, dist, 6, ps.pts(), n, dim, q), "") << "limit " << limit;
                const auto &calls = spyCalls();
                // The root cell is always popped, under its box distance.
                ASSERT_FALSE(calls.empty());
                EXPECT_EQ(calls[0].node, tree.root);
                EXPECT_EQ(calls[0].boxDist, zelBoxDistance(q, tree.boxLow, tree.boxHigh, dim));
                int examined = 0, leavesSincePop = 0;
                for (const SpyCall &c : calls) {
                    if (c.depth == 0) {
                        // Popped from the queue: only while below the limit.
                        EXPECT_LT(c.visitedAtEntry, limit);
                        leavesSincePop = 0;
                    }
                    if (auto leaf = dynamic_cast<const ZELkd_leaf *>(c.node)) {
                        examined += leaf->pointCount;
                        // Every popped cell leads to one leaf at most.
                        EXPECT_EQ(++leavesSincePop, 1);
                    }
                }
                EXPECT_EQ(ZELptsVisited, examined);
                EXPECT_LT(ZELptsVisited, limit + kind.bucket);
                cutShort += examined < n;
            }
        }
    }
    EXPECT_GT(cutShort, 0);
}

TEST_F(PrioritySearch, NegativeVisitLimitVisitsNothing) {
    PointSet ps(50, 2);
    fill(ps, Shape::Uniform, 142);
    zelMaxPtsVisit(-1);
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(Shape::Uniform, 142, 50, 2, kind));
        auto built = makeTree(ps, kind);
        SpyTree tree(*built);
        ZELidx idx[3];
        ZELdist dist[3];
        spyCalls().clear();
        tree.zelkPriSearch(ps[0], 3, idx, dist);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(idx[i], NO_INDEX);
            EXPECT_EQ(dist[i], FAR_DISTANCE);
        }
        EXPECT_TRUE(spyCalls().empty());
        EXPECT_EQ(ZELptsVisited, 0);
    }
}

TEST_F(PrioritySearch, LeavesTheDocumentedGlobals) {
    const int n = 200, dim = 3;
    PointSet ps(n, dim);
    fill(ps, Shape::Clustered, 151);
    for (int shrink : {-1, static_cast<int>(SHRINK_CENTROID)}) {
        SCOPED_TRACE(caseName(Shape::Clustered, 151, n, dim, {SPLIT_DEFAULT, shrink, 3}));
        auto built = makeTree(ps, {SPLIT_DEFAULT, shrink, 3});
        SpyTree tree(*built);
        ZELcoord q[3] = {50, 50, 50};
        ZELidx idx[4];
        ZELdist dist[4];
        spyCalls().clear();
        tree.zelkPriSearch(q, 4, idx, dist, 0.5);
        EXPECT_EQ(ZELprDim, dim);
        EXPECT_EQ(ZELprQ, q);
        EXPECT_EQ(ZELprMaxErr, 1.5 * 1.5);
        EXPECT_EQ(ZELprPts, ps.pts());
        int examined = 0;
        for (const SpyCall &c : spyCalls())
            if (auto leaf = dynamic_cast<const ZELkd_leaf *>(c.node)) examined += leaf->pointCount;
        EXPECT_EQ(ZELptsVisited, examined);
        EXPECT_GT(examined, 0);
    }
}

// The node steps driven through the globals by a hand-written main loop do
// what zelkPriSearch does.
TEST_F(PrioritySearch, NodeStepsOnTheGlobalsMatchTheTreeSearch) {
    const int n = 400, dim = 2, k = 5;
    const std::uint32_t seed = 152;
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
                    tree->zelkPriSearch(q, k, idx, dist, eps);
                    const int visited = ZELptsVisited;

                    ZELminKList list(k);
                    ZELboxQueue pq(n);
                    ZELprDim = dim;
                    ZELprQ = q;
                    ZELprMaxErr = (1 + eps) * (1 + eps);
                    ZELprPts = ps.pts();
                    ZELprPointMK = &list;
                    ZELprBoxPQ = &pq;
                    ZELptsVisited = 0;
                    pq.push(zelBoxDistance(q, tree->boxLow, tree->boxHigh, dim), tree->root);
                    while (pq.nonEmpty() && (limit == 0 || ZELptsVisited < limit)) {
                        ZELdist key;
                        ZELkd_node *node;
                        pq.popMin(key, node);
                        if (key * ZELprMaxErr >= list.kthKey()) break;
                        node->zel_pri_search(key);
                    }
                    ZELprPointMK = nullptr;
                    ZELprBoxPQ = nullptr;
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
    ZELboxQueue pq(tree.pointCount);
    ZELprSearchContext ctx;
    ctx.pointMK = &list;
    ctx.boxPQ = &pq;
    ctx.maxPtsVisited = limit;
    idx.assign(queries.size() * k, -7);
    dist.assign(queries.size() * k, -7);
    visited.assign(queries.size(), -7);
    for (std::size_t i = 0; i < queries.size(); i++) {
        tree.zelkPriSearch(ctx, const_cast<ZELcoord *>(queries[i].data()), k, &idx[i * k], &dist[i * k], eps);
        visited[i] = ctx.ptsVisited;
    }
}

TEST_F(PrioritySearch, ContextSearchMatchesTheGlobalOne) {
    const int n = 500, dim = 3, k = 6;
    const std::uint32_t seed = 153;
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
                    tree->zelkPriSearch(const_cast<ZELcoord *>(queries[i].data()), k, &gIdx[i * k], &gDist[i * k],
                                        eps);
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

TEST_F(PrioritySearch, ThreadsWithTheirOwnContextsShareOneTree) {
    const int n = 3000, dim = 3, k = 8, threads = 6;
    const std::uint32_t seed = 154;
    PointSet ps(n, dim);
    fill(ps, Shape::Uniform, seed);
    const auto queries = queriesFor(ps, Shape::Uniform, seed, 10, 100);
    for (int shrink : {-1, static_cast<int>(SHRINK_CENTROID)}) {
        SCOPED_TRACE(caseName(Shape::Uniform, seed, n, dim, {SPLIT_DEFAULT, shrink, 2}));
        auto tree = makeTree(ps, {SPLIT_DEFAULT, shrink, 2});
        std::vector<ZELidx> want(queries.size() * k);
        std::vector<ZELdist> wantDist(queries.size() * k);
        for (std::size_t i = 0; i < queries.size(); i++)
            tree->zelkPriSearch(const_cast<ZELcoord *>(queries[i].data()), k, &want[i * k], &wantDist[i * k]);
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

TEST_F(PrioritySearch, NonPositiveKWritesNothing) {
    PointSet ps(10, 2);
    fill(ps, Shape::Uniform, 155);
    ZELkd_tree tree(ps.pts(), 10, 2);
    ZELkd_tree empty(nullptr, 0, 2);
    ZELminKList list(1);
    ZELboxQueue pq(10);
    ZELprSearchContext ctx;
    ctx.pointMK = &list;
    ctx.boxPQ = &pq;
    ctx.maxPtsVisited = 0;
    for (int k : {0, -3}) {
        ZELidx idx[2] = {-7, -7};
        ZELdist dist[2] = {-7, -7};
        tree.zelkPriSearch(ps[0], k, idx, dist);
        tree.zelkPriSearch(ctx, ps[0], k, idx, dist);
        empty.zelkPriSearch(ps[0], k, idx, dist);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(idx[i], -7) << "k=" << k;
            EXPECT_EQ(dist[i], -7) << "k=" << k;
        }
    }
}

TEST_F(PrioritySearch, EmptyTreeLeavesEverySlotUnfilled) {
    ZELkd_tree empty(nullptr, 0, 2);
    ZELbd_tree bdEmpty(nullptr, 0, 2);
    ZELcoord q[2] = {1, 1};
    ZELminKList list(3);
    ZELboxQueue pq(0);
    ZELprSearchContext ctx;
    ctx.pointMK = &list;
    ctx.boxPQ = &pq;
    ctx.maxPtsVisited = 0;
    for (int way = 0; way < 3; way++) {
        ZELidx idx[3] = {-7, -7, -7};
        ZELdist dist[3] = {-7, -7, -7};
        if (way == 0) empty.zelkPriSearch(q, 3, idx, dist);
        if (way == 1) bdEmpty.zelkPriSearch(q, 3, idx, dist);
        if (way == 2) empty.zelkPriSearch(ctx, q, 3, idx, dist);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(idx[i], NO_INDEX) << "way " << way;
            EXPECT_EQ(dist[i], FAR_DISTANCE) << "way " << way;
        }
        if (way < 2) {
            EXPECT_EQ(ZELptsVisited, 0);
        }
    }
}

using PrioritySearchDeathTest = PrioritySearch;

TEST_F(PrioritySearchDeathTest, ContextWithoutRoomIsFatal) {
    PointSet ps(10, 2);
    fill(ps, Shape::Uniform, 156);
    ZELkd_tree tree(ps.pts(), 10, 2);
    ZELidx idx[3];
    ZELdist dist[3];
    ZELminKList three(3), two(2);
    ZELboxQueue full(10), small(9);
    const ZELprSearchContext contexts[] = {
        {0, nullptr, 0, nullptr, &full, nullptr, 0, 0},  // no list
        {0, nullptr, 0, nullptr, &full, &two, 0, 0},     // list too small for k
        {0, nullptr, 0, nullptr, nullptr, &three, 0, 0}, // no queue
        {0, nullptr, 0, nullptr, &small, &three, 0, 0},  // queue below the point count
    };
    for (ZELprSearchContext ctx : contexts)
        EXPECT_EXIT(tree.zelkPriSearch(ctx, ps[0], 3, idx, dist), ::testing::ExitedWithCode(1), "^ZEL: ERROR------->");
}

TEST_F(PrioritySearch, ShrinkingNodeDescendsTheNearerSideAndQueuesTheOther) {
    struct Case {
        bool trivialIn, trivialOut;
        ZELcoord q0, q1;
        ZELdist boxDist;
        bool descendInner;   // which side the step goes down
        ZELdist descendDist;
        int queued;          // 0 nothing, 1 the inner child, 2 the outer one
        ZELdist queuedKey;
    };
    const Case cases[] = {
        {false, false, 1, 8, 20, true, 13, 2, 20},    // innerDist 13 from (0,4,+1) and (1,6,-1)
        {false, false, 1, 8, 13, true, 13, 2, 13},    // equal distances: inner descended
        {false, false, 1, 8, 12.5, false, 12.5, 1, 13},
        {false, false, 5, 4.5, 3, true, 0, 2, 3},     // inside the inner box
        {false, false, 6, 4, 3, true, 0, 2, 3},       // on a corner of it
        {false, true, 1, 8, 20, true, 13, 0, 0},      // outer KD_TRIVIAL: nothing queued
        {false, true, 1, 8, 10, false, 10, 1, 13},    // descends into KD_TRIVIAL
        {true, false, 1, 8, 20, true, 13, 2, 20},
    };
    for (const Case &c : cases) {
        for (bool throughGlobals : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "query (" << c.q0 << "," << c.q1 << ") boxDist " << c.boxDist
                                              << " trivial in/out " << c.trivialIn << c.trivialOut
                                              << (throughGlobals ? " globals" : " context"));
            SpyShrinkCase sc(c.trivialIn, c.trivialOut);
            ZELcoord q[2] = {c.q0, c.q1};
            ZELminKList list(2);
            ZELboxQueue pq(2);
            // The priority step has no visit-limit test of its own.
            zelMaxPtsVisit(1);
            spyCalls().clear();
            if (throughGlobals) {
                ZELprDim = 2, ZELprQ = q, ZELprMaxErr = 1, ZELprPts = sc.ps.pts();
                ZELprPointMK = &list, ZELprBoxPQ = &pq;
                ZELptsVisited = 5;
                sc.node->zel_pri_search(c.boxDist);
                ZELprPointMK = nullptr, ZELprBoxPQ = nullptr;
            } else {
                ZELprSearchContext ctx{2, q, 1.0, sc.ps.pts(), &pq, &list, 5, 1};
                sc.node->zel_pri_search(ctx, c.boxDist);
            }
            zelMaxPtsVisit(0);
            const ZELkd_node *descended = c.descendInner ? sc.in : sc.out;
            if (descended != nullptr) {
                ASSERT_EQ(spyCalls().size(), 1u);
                EXPECT_EQ(spyCalls()[0].node, descended);
                EXPECT_EQ(spyCalls()[0].boxDist, c.descendDist);
                EXPECT_EQ(list.count, 1);
            } else {
                EXPECT_TRUE(spyCalls().empty());
                EXPECT_EQ(list.count, 0);
            }
            ASSERT_EQ(pq.count, c.queued == 0 ? 0 : 1);
            if (c.queued != 0) {
                EXPECT_EQ(pq.heap[1].node, c.queued == 1 ? static_cast<ZELkd_node *>(sc.in) : sc.out);
                EXPECT_EQ(pq.heap[1].key, c.queuedKey);
            }
        }
    }
}

}  // namespace
