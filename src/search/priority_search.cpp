// The priority (best-first) search: a bounded queue of cells keyed by their
// distance to the query, always continuing with the closest one.

#include "search/metric_search.h"
#include "search/search_internal.h"

// Best-first search over one tree: the root is queued under its box distance, then runQueue
// repeatedly pops the closest cell and lets it descend to one leaf, with each split on the way
// queueing its far side. One zelkPriSearch overload passes the query through these globals and
// builds its list and queue per call; the other takes both from the caller's context.
int ZELprDim = 0;
ZELpoint ZELprQ = nullptr;
double ZELprMaxErr = 0;
ZELpointArray ZELprPts = nullptr;
ZELboxQueue *ZELprBoxPQ = nullptr;
ZELminKList *ZELprPointMK = nullptr;

// Slot 0 stays unused so that entry r has its parent at r / 2 and its children at 2r and 2r + 1,
// hence cap + 1 slots.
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
    // The last entry fills the hole left at the root, which moves down past smaller children. When
    // the only entry is popped, n is 0 and the loop is skipped.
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

// The main loop: pop the closest cell and descend from it to one leaf,
// until the queue is empty, the visit limit is reached, or the closest
// remaining cell is no closer than the k-th best.
void runQueue(ZELprSearchContext &ctx) {
    ZELboxQueue &pq = *ctx.boxPQ;
    for (;;) {
        if (pq.count == 0) break;
        // A limit of 0 means none. The test comes between descents, so a descent already begun
        // still reaches its leaf.
        if (ctx.maxPtsVisited != 0 && ctx.ptsVisited >= ctx.maxPtsVisited) break;
        ZELdist key;
        ZELkd_node *node;
        pq.popMin(key, node);
        // Keys are squared distances, so the factor is (1 + eps) squared: with eps 1, a key of 3
        // counts as 12 and ends the search if the k-th best is 10. Every cell still queued is at
        // least as far.
        if (key * ctx.maxErr >= zel_scan::kthBound(ctx)) break;
        node->zel_pri_search(ctx, key);
    }
}

}  // namespace

void ZELkd_tree::zelkPriSearch(ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd, double eps) {
    ZELprQ = q;
    ZELprDim = dim;
    ZELprPts = points;
    ZELptsVisited = 0;
    ZELprMaxErr = (1 + eps) * (1 + eps);
    if (k <= 0) return;

    ZELminKList list(k);
    ZELprPointMK = &list;
    if (root != nullptr) {
        ZELboxQueue pq(pointCount);
        ZELprBoxPQ = &pq;
        pq.push(zelBoxDistance(q, boxLow, boxHigh, dim), root);
        ZELprSearchContext ctx = zel_scan::prContextFromGlobals();
        runQueue(ctx);
        ZELptsVisited = ctx.ptsVisited;
        ZELprBoxPQ = nullptr;
    }
    zel_scan::writeResults(list, k, nnIdx, dd);
    ZELprPointMK = nullptr;
}

void ZELkd_tree::zelkPriSearch(ZELprSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd,
                               double eps) const {
    if (k <= 0) return;
    // The list must hold exactly k, while a larger queue will do.
    if (ctx.pointMK == nullptr || ctx.pointMK->capacity != k || ctx.boxPQ == nullptr ||
        ctx.boxPQ->capacity < pointCount)
        zelError("Search context list or queue too small", ERR_FATAL);
    if (!zel_metric::isL2(ctx.metric)) return zel_msearch::prioritySearch(*this, ctx, q, k, nnIdx, dd, eps);
    zel_scan::startQuery(ctx, *this, q, eps);
    // A search that stopped early leaves cells behind in a reused queue.
    ctx.boxPQ->clear();
    if (root != nullptr) {
        ctx.boxPQ->push(zelBoxDistance(q, boxLow, boxHigh, dim), root);
        runQueue(ctx);
    }
    zel_scan::writeResults(*ctx.pointMK, k, nnIdx, dd, ctx.maxDist);
}

void ZELkd_split::zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) {
    const ZELcoord qc = ctx.q[cutDim];
    const ZELcoord cutDiff = qc - cutVal;
    ZELkd_node *nearChild;
    ZELkd_node *farChild;
    ZELcoord boxDiff;
    if (cutDiff < 0) {
        nearChild = lowChild;
        farChild = highChild;
        boxDiff = lowBound - qc;
    } else {
        nearChild = highChild;
        farChild = lowChild;
        boxDiff = qc - highBound;
    }
    if (boxDiff < 0) boxDiff = 0;
    // Only the cut dimension's share of the distance changes. With qc 1, lowBound 3 and cutVal 5,
    // the share 4 gives way to 16, so the far key is boxDist + 12.
    if (farChild != KD_TRIVIAL) ctx.boxPQ->push(boxDist + (cutDiff * cutDiff - boxDiff * boxDiff), farChild);
    nearChild->zel_pri_search(ctx, boxDist);
}

void ZELkd_leaf::zel_pri_search(ZELprSearchContext &ctx, ZELdist) {
    zel_scan::scanBucket(ctx, bucket, pointCount);
}

void ZELkd_split::zel_pri_search(ZELdist boxDist) { zel_scan::priorityStepOnGlobals(*this, boxDist); }

void ZELkd_leaf::zel_pri_search(ZELdist boxDist) { zel_scan::priorityStepOnGlobals(*this, boxDist); }
