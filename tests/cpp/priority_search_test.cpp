// What only the priority (best-first) search does, on kd- and bd-trees:
// k above the point count and the empty tree, its split step's queueing of
// the far cell, its visit limit before every pop, the queue a context must
// bring and the shrinking node's step. What it shares with the standard
// search is in both_searches_test.cpp.

#include <gtest/gtest.h>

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
    ZELminKList three(3);
    ZELboxQueue full(10), small(9);
    // A context without a list for k is refused by both searches alike.
    const ZELprSearchContext contexts[] = {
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
