// The priority (best-first) search: a bounded queue of cells keyed by their
// distance to the query, always continuing with the closest one.

#include "search/search_internal.h"
#include "search/tree_walk.h"

// Answers k-nearest queries in two forms, one keeping its state in the globals below and the other
// in a context the caller passes. The first puts a list and a queue on its stack, points the
// globals at them, walks from the root and writes the results. As the globals are shared, two such
// searches must not overlap.
int ZELprDim = 0;
ZELpoint ZELprQ = nullptr;
double ZELprMaxErr = 0;
ZELpointArray ZELprPts = nullptr;
ZELboxQueue *ZELprBoxPQ = nullptr;
ZELminKList *ZELprPointMK = nullptr;

// Entries start at heap[1], so the children of r are 2r and 2r + 1; slot 0 is why one extra is
// allocated.
ZELboxQueue::ZELboxQueue(int cap) : count(0), capacity(cap), heap(new Entry[cap > 0 ? cap + 1 : 1]) {}

ZELboxQueue::~ZELboxQueue() { delete[] heap; }

void ZELboxQueue::push(ZELdist key, ZELkd_node *node) {
    if (++count > capacity) zelError("Priority queue overflow.", ERR_FATAL);
    int r = count;
    while (r > 1) {
        const int p = r / 2;
        if (heap[p].key <= key) break;
        heap[r] = heap[p];
        r = p;
    }
    heap[r].key = key;
    heap[r].node = node;
}

void ZELboxQueue::popMin(ZELdist &key, ZELkd_node *&node) {
    // An empty queue has nothing to give; callers test nonEmpty() first.
    if (count == 0) {
        key = FAR_DISTANCE;
        node = nullptr;
        return;
    }
    key = heap[1].key;
    node = heap[1].node;
    const int n = --count;
    // The last entry refills the hole left at the root: keys 1, 3, 2, 5 give last = 5, 2 moves up,
    // 5 lands in slot 3, leaving 2, 3, 5.
    const Entry last = heap[n + 1];
    int p = 1;
    int j = 2;
    while (j <= n) {
        if (j < n && heap[j].key > heap[j + 1].key) j++;
        if (heap[j].key >= last.key) break;
        heap[p] = heap[j];
        p = j;
        j = 2 * j;
    }
    heap[p] = last;
}

namespace {

using Sorted = zel_results::Nearest<ZELminKList>;

// The walk of the node steps: L2, on the context's own list and queue.
zel_walk::Walk<zel_walk::BestFirst, zel_metric::L2, Sorted, ZELprSearchContext> nodeWalk(ZELprSearchContext &ctx) {
    return zel_walk::walkOf(zel_walk::BestFirst(), ctx, Sorted(*ctx.pointMK, ctx.maxDist), zel_metric::L2());
}

}  // namespace

void ZELkd_tree::zelkPriSearch(ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd, double eps) {
    ZELprQ = q;
    ZELprDim = dim;
    ZELprPts = points;
    ZELptsVisited = 0;
    ZELprMaxErr = (1 + eps) * (1 + eps);
    // Returns with nnIdx and dd untouched, though the globals above are already set.
    if (k <= 0) return;

    ZELminKList list(k);
    ZELprPointMK = &list;
    if (root != nullptr) {
        ZELboxQueue pq(pointCount);
        ZELprBoxPQ = &pq;
        // Built from the globals, so the list and the queue must be in place by now.
        ZELprSearchContext ctx = zel_scan::prContextFromGlobals();
        nodeWalk(ctx).fromRoot(root, zelBoxDistance(q, boxLow, boxHigh, dim));
        ZELptsVisited = ctx.ptsVisited;
        // Cleared because pq dies with this block.
        ZELprBoxPQ = nullptr;
    }
    // Also reached without a root, when the list is still empty.
    zel_scan::writeResults(list, k, nnIdx, dd);
    ZELprPointMK = nullptr;
}

void ZELkd_tree::zelkPriSearch(ZELprSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd,
                               double eps) const {
    if (k <= 0) return;
    // The list must hold exactly k, while the queue may be larger than the point count.
    if (ctx.pointMK == nullptr || ctx.pointMK->capacity != k || ctx.boxPQ == nullptr ||
        ctx.boxPQ->capacity < pointCount)
        zelError("Search context list or queue too small", ERR_FATAL);
    zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        zel_walk::knnSearch(zel_walk::BestFirst(), *this, ctx, q, k, nnIdx, dd, eps, m);
    });
}

void ZELkd_split::zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) { nodeWalk(ctx).split(*this, boxDist); }

void ZELkd_leaf::zel_pri_search(ZELprSearchContext &ctx, ZELdist) { nodeWalk(ctx).leaf(*this); }

void ZELkd_split::zel_pri_search(ZELdist boxDist) { zel_scan::priorityStepOnGlobals(*this, boxDist); }

void ZELkd_leaf::zel_pri_search(ZELdist boxDist) { zel_scan::priorityStepOnGlobals(*this, boxDist); }
