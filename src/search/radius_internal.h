// Private to the radius searches: the bound a cell must be within to be
// searched, and the bucket scans of the three ways a radius search keeps
// what it finds (every point, a count, or the nearest few).

#ifndef VELTHARIX_RADIUS_INTERNAL_H
#define VELTHARIX_RADIUS_INTERNAL_H

#include <type_traits>

#include "search/search_internal.h"

namespace zel_radius {

// Distances are the metric's powered form (search/metric.h), squared for
// the Euclidean searches.
//
// A cell whose distance, times the error factor ((1 + eps) in powered form:
// (1 + eps)^2 for squared distances), is at most this may hold
// a point to report: the radius, or the nearest list's k-th key once that
// list is full. Both bounds include their boundary, so that a point exactly
// at the radius on a cell's face is found.
inline ZELdist bound(const ZELrsSearchContext &ctx) {
    return ctx.pointMK != nullptr ? zel_scan::kthBound(*ctx.pointMK, ctx.sqRadius) : ctx.sqRadius;
}

// A cell's distance is updated one cut at a time on the way down, a point's
// summed over its coordinates; the two roundings differ, and a cell's bound
// may come out a few ulps above the distance of a point on its face. The
// cells are therefore compared with the bound enlarged by far more than
// that rounding (a few ulps per level of the tree) and far less than
// matters for pruning; the leaves compare exact distances with the exact
// radius, so nothing beyond it is ever reported.
const double kCellRoundingSlack = 1 + 1e-12;

inline bool worthSearching(const ZELrsSearchContext &ctx, ZELdist cellDist) {
    return cellDist * ctx.maxErr <= bound(ctx) * kCellRoundingSlack;
}

// True once a count-only search with a cap has counted enough, or the visit
// limit (tested as by the k-nearest searches' split steps) is passed.
inline bool finished(const ZELrsSearchContext &ctx) {
    return ctx.count >= ctx.countLimit || (ctx.maxPtsVisited != 0 && ctx.ptsVisited > ctx.maxPtsVisited);
}

// The scan for one way of keeping points: Keep is called with every point
// within the bound and returns false to stop the scan. A point's distance
// is summed coordinate by coordinate, stopping at the first partial sum
// beyond the bound; Minkowski's is measured in one piece (Lp::distance),
// after the cheap test of the largest difference.
template <class Points, class Keep, class Metric>
inline void scan(ZELrsSearchContext &ctx, const Points &points, int n, ZELdist minDist, Keep keep, const Metric &m) {
    const ZELcoord *q = ctx.q;
    const int dim = ctx.dim;
    const bool reportZero = ctx.reportZero;
    for (int i = 0; i < n; i++) {
        const ZELidx idx = points.index(i);
        const ZELcoord *p = points.coords(idx);
        if constexpr (std::is_same<Metric, zel_metric::Lp>::value) {
            if (zel_scan::beyondByLargest(q, p, dim, minDist, m)) continue;
            const ZELdist dist = m.distance(q, p, dim);
            if (!(dist > minDist) && (dist != 0 || reportZero) && !keep(dist, idx, minDist)) break;
            continue;
        }
        ZELdist dist = 0;
        int d = 0;
        for (; d < dim; d++) {
            dist = m.add(dist, m.term(q[d] - p[d]));
            if (dist > minDist) break;
        }
        if (d == dim && (dist != 0 || reportZero) && !keep(dist, idx, minDist)) break;
    }
}

// The leaf step of both radius searches, for either way of holding the
// points (zel_scan::BucketPoints, BucketRows). The whole bucket counts as
// visited, as in the k-nearest searches.
template <class Points, class Metric>
inline void scanPoints(ZELrsSearchContext &ctx, const Points &bucket, int n, const Metric &m) {
    if (ctx.pointMK != nullptr) {
        ZELminKList &list = *ctx.pointMK;
        const ZELdist radius = ctx.sqRadius;
        scan(ctx, bucket, n, bound(ctx), [&list, radius](ZELdist dist, ZELidx idx, ZELdist &minDist) {
            list.insert(dist, idx);
            minDist = zel_scan::kthBound(list, radius);
            return true;
        }, m);
    } else if (ctx.countOnly) {
        // A leaf reached after the count was made (a far child) adds nothing.
        if (ctx.count >= ctx.countLimit) return;
        scan(ctx, bucket, n, ctx.sqRadius, [&ctx](ZELdist, ZELidx, ZELdist &) {
            return ++ctx.count < ctx.countLimit;
        }, m);
    } else {
        std::vector<ZELminKList::Entry> &found = ctx.found;
        scan(ctx, bucket, n, ctx.sqRadius, [&found](ZELdist dist, ZELidx idx, ZELdist &) {
            found.push_back({dist, idx});
            return true;
        }, m);
    }
    ctx.ptsVisited += n;
}

template <class Metric = zel_metric::L2>
inline void scanBucket(ZELrsSearchContext &ctx, const ZELidx *bucket, int n, const Metric &m = Metric()) {
    if (ctx.pts != nullptr)
        scanPoints(ctx, zel_scan::BucketPoints{bucket, ctx.pts}, n, m);
    else
        scanPoints(ctx, zel_scan::BucketRows{bucket, ctx.pointRows, ctx.dim}, n, m);
}

// The best-first radius search's loop over ctx.boxPQ: step(node, cellDist)
// for the nearest cell first, while the visit limit and the count cap
// allow and the cell may still hold a point within the bound.
template <class Step>
inline void drainQueue(ZELrsSearchContext &ctx, Step step) {
    ZELboxQueue &pq = *ctx.boxPQ;
    while (pq.nonEmpty()) {
        if (ctx.maxPtsVisited != 0 && ctx.ptsVisited >= ctx.maxPtsVisited) break;
        if (ctx.count >= ctx.countLimit) break;
        ZELdist key;
        ZELkd_node *node;
        pq.popMin(key, node);
        if (!worthSearching(ctx, key)) break;
        step(node, key);
    }
}

}  // namespace zel_radius

#endif
