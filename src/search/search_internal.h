// Private to the searches: the bucket scan that the leaves of both searches
// share.

#ifndef VELTHARIX_SEARCH_INTERNAL_H
#define VELTHARIX_SEARCH_INTERNAL_H

#include "veltharix.h"

namespace zel_scan {

// Scans a bucket against the context's list: a point is abandoned as soon
// as its partial squared distance exceeds the current bound, and a point at
// squared distance exactly 0 is never inserted. The whole bucket counts as
// visited.
template <class Context>
inline void scanBucket(Context &ctx, const ZELidx *bucket, int n) {
    ZELminKList &list = *ctx.pointMK;
    const ZELcoord *q = ctx.q;
    const int dim = ctx.dim;
    ZELdist minDist = list.kthKey();
    for (int i = 0; i < n; i++) {
        const ZELidx idx = bucket[i];
        const ZELcoord *p = ctx.pts[idx];
        ZELdist dist = 0;
        int d = 0;
        for (; d < dim; d++) {
            const ZELcoord t = q[d] - p[d];
            dist += t * t;
            if (dist > minDist) break;
        }
        if (d == dim && dist != 0) {
            list.insert(dist, idx);
            minDist = list.kthKey();
        }
    }
    ctx.ptsVisited += n;
}

// The global search state as a context, for the node steps that callers
// drive through the globals.
inline ZELkdSearchContext kdContextFromGlobals() {
    ZELkdSearchContext ctx;
    ctx.dim = ZELkdDim;
    ctx.q = ZELkdQ;
    ctx.maxErr = ZELkdMaxErr;
    ctx.pts = ZELkdPts;
    ctx.pointMK = ZELkdPointMK;
    ctx.ptsVisited = ZELptsVisited;
    ctx.maxPtsVisited = ZELmaxPtsVisited;
    return ctx;
}

inline ZELprSearchContext prContextFromGlobals() {
    ZELprSearchContext ctx;
    ctx.dim = ZELprDim;
    ctx.q = ZELprQ;
    ctx.maxErr = ZELprMaxErr;
    ctx.pts = ZELprPts;
    ctx.boxPQ = ZELprBoxPQ;
    ctx.pointMK = ZELprPointMK;
    ctx.ptsVisited = ZELptsVisited;
    ctx.maxPtsVisited = ZELmaxPtsVisited;
    return ctx;
}

// One node step on the global state: the context-taking step does the
// work, and the visit count goes back into the global counter.
template <class Node>
inline void standardStepOnGlobals(Node &node, ZELdist boxDist) {
    ZELkdSearchContext ctx = kdContextFromGlobals();
    node.zel_search(ctx, boxDist);
    ZELptsVisited = ctx.ptsVisited;
}

template <class Node>
inline void priorityStepOnGlobals(Node &node, ZELdist boxDist) {
    ZELprSearchContext ctx = prContextFromGlobals();
    node.zel_pri_search(ctx, boxDist);
    ZELptsVisited = ctx.ptsVisited;
}

// Readies a caller's context for one query against a tree.
template <class Context>
inline void startQuery(Context &ctx, const ZELkd_tree &tree, ZELpoint q, double eps) {
    ctx.q = q;
    ctx.dim = tree.dim;
    ctx.pts = tree.points;
    ctx.maxErr = (1 + eps) * (1 + eps);
    ctx.ptsVisited = 0;
    ctx.pointMK->clear();
}

// Copies the list into the caller's result arrays.
inline void writeResults(const ZELminKList &list, int k, ZELidxArray nnIdx, ZELdistArray dd) {
    for (int i = 0; i < k; i++) {
        dd[i] = list.keyAt(i);
        nnIdx[i] = list.infoAt(i);
    }
}

}  // namespace zel_scan

#endif
