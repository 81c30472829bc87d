// Search tests: the standard and the priority search behind one face, so
// that a behaviour both share is written once and run against each; and the
// sweep over generated data that the exactness checks of both use.

#ifndef VELTHARIX_SEARCH_KINDS_H
#define VELTHARIX_SEARCH_KINDS_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search_cases.h"
#include "test_support.h"

namespace testsupport {

// The state a search leaves in its exported globals.
struct SearchGlobals {
    int dim;
    ZELpoint q;
    double maxErr;
    ZELpointArray pts;
};

// The depth-first search: the near child first, the far one only while its
// cell is closer than the k-th best.
struct StandardSearchKind {
    using Context = ZELkdSearchContext;
    // k above the point count is refused as fatal, so sweeps stop at n.
    static constexpr int kBeyondThePoints = 0;
    // Under a negative visit limit the root's step is entered and returns.
    static constexpr std::size_t stepsUnderANegativeLimit = 1;

    static void search(ZELkd_tree &tree, ZELpoint q, int k, ZELidx *idx, ZELdist *dist, double eps = 0.0) {
        tree.zelkSearch(q, k, idx, dist, eps);
    }
    static void search(const ZELkd_tree &tree, Context &ctx, ZELpoint q, int k, ZELidx *idx, ZELdist *dist,
                       double eps = 0.0) {
        tree.zelkSearch(ctx, q, k, idx, dist, eps);
    }
    static SearchGlobals globals() { return {ZELkdDim, ZELkdQ, ZELkdMaxErr, ZELkdPts}; }

    // A context with a list for k; the queue argument is the priority
    // search's and is not used here.
    static Context contextWith(ZELminKList *list, ZELboxQueue *) { return {0, nullptr, 0, nullptr, list, 0, 0}; }

    // A context that owns all it needs to search tree for k neighbours.
    struct OwnContext {
        ZELminKList list;
        Context ctx;
        OwnContext(const ZELkd_tree &, int k, int limit) : list(k), ctx{0, nullptr, 0, nullptr, &list, 0, limit} {}
    };

    // What zelkSearch does, written out on the globals and the root's step;
    // the visit limit is the global one.
    static void searchByHandOnGlobals(ZELkd_tree &tree, ZELpoint q, double eps, int, ZELminKList &list) {
        ZELkdDim = tree.dim;
        ZELkdQ = q;
        ZELkdMaxErr = (1 + eps) * (1 + eps);
        ZELkdPts = tree.points;
        ZELkdPointMK = &list;
        ZELptsVisited = 0;
        tree.root->zel_search(zelBoxDistance(q, tree.boxLow, tree.boxHigh, tree.dim));
        ZELkdPointMK = nullptr;
    }

    // Every tree reaches a point at exactly FAR_DISTANCE: only the leaf
    // bounds it, and inclusively.
    static bool reachesThePointAtTheCap(const TreeKind &) { return true; }
};

// The best-first search: a queue of cells, always continuing with the
// closest.
struct PrioritySearchKind {
    using Context = ZELprSearchContext;
    // k above the point count only leaves the surplus slots unfilled.
    static constexpr int kBeyondThePoints = 5;
    // Under a negative visit limit not even the root cell is popped.
    static constexpr std::size_t stepsUnderANegativeLimit = 0;

    static void search(ZELkd_tree &tree, ZELpoint q, int k, ZELidx *idx, ZELdist *dist, double eps = 0.0) {
        tree.zelkPriSearch(q, k, idx, dist, eps);
    }
    static void search(const ZELkd_tree &tree, Context &ctx, ZELpoint q, int k, ZELidx *idx, ZELdist *dist,
                       double eps = 0.0) {
        tree.zelkPriSearch(ctx, q, k, idx, dist, eps);
    }
    static SearchGlobals globals() { return {ZELprDim, ZELprQ, ZELprMaxErr, ZELprPts}; }

    static Context contextWith(ZELminKList *list, ZELboxQueue *queue) {
        return {0, nullptr, 0, nullptr, queue, list, 0, 0};
    }

    struct OwnContext {
        ZELminKList list;
        ZELboxQueue queue;
        Context ctx;
        OwnContext(const ZELkd_tree &tree, int k, int limit)
            : list(k), queue(tree.pointCount), ctx{0, nullptr, 0, nullptr, &queue, &list, 0, limit} {}
    };

    // What zelkPriSearch does, written out on the globals: the main loop by
    // hand, the node steps the tree's own.
    static void searchByHandOnGlobals(ZELkd_tree &tree, ZELpoint q, double eps, int limit, ZELminKList &list) {
        ZELboxQueue pq(tree.pointCount);
        ZELprDim = tree.dim;
        ZELprQ = q;
        ZELprMaxErr = (1 + eps) * (1 + eps);
        ZELprPts = tree.points;
        ZELprPointMK = &list;
        ZELprBoxPQ = &pq;
        ZELptsVisited = 0;
        pq.push(zelBoxDistance(q, tree.boxLow, tree.boxHigh, tree.dim), tree.root);
        while (pq.nonEmpty() && (limit == 0 || ZELptsVisited < limit)) {
            ZELdist key;
            ZELkd_node *node;
            pq.popMin(key, node);
            if (key * ZELprMaxErr >= list.kthKey()) break;
            node->zel_pri_search(key);
        }
        ZELprPointMK = nullptr;
        ZELprBoxPQ = nullptr;
    }

    // The simple shrink with one point per leaf gives the point at the cap
    // an inner box of its own, whose key is then the cap itself: a cell at
    // the cap is never popped. Every other tree reaches the point.
    static bool reachesThePointAtTheCap(const TreeKind &kind) {
        const bool cellAtCap = kind.shrink == SHRINK_SIMPLE || kind.shrink == SHRINK_DEFAULT;
        return !(cellAtCap && kind.bucket == 1);
    }
};

// Builds every tree kind over a generated point set and calls
// check(tree, kind, queryNumber, query, truth) for each of its queries,
// truth holding the first kMax brute-force neighbours. Stops at the first
// fatal failure.
template <class Check>
void sweepGenerated(Shape shape, std::uint32_t seed, int n, int dim, int kMax, int stride, int extra, Check check) {
    PointSet ps(n, dim);
    fill(ps, shape, seed);
    const auto queries = queriesFor(ps, shape, seed, stride, extra);
    std::vector<std::vector<Neighbour>> truth;
    for (const auto &q : queries) truth.push_back(bruteForce(ps.pts(), n, dim, q.data(), kMax));
    for (const TreeKind &kind : allTreeKinds()) {
        SCOPED_TRACE(caseName(shape, seed, n, dim, kind));
        auto tree = makeTree(ps, kind);
        for (std::size_t qi = 0; qi < queries.size(); qi++) {
            check(*tree, kind, qi, const_cast<ZELcoord *>(queries[qi].data()), truth[qi]);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace testsupport

#endif
