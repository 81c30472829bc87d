// Private to the searches: what the k-nearest searches' node steps share,
// on any kind of context (the global state, ZELkdSearchContext,
// ZELprSearchContext, the heap list's): the bound of the k-th best, the
// bucket scan, the split and shrinking nodes' standard steps, the global
// state as a context, and a query's start and results.

#ifndef VELTHARIX_SEARCH_INTERNAL_H
#define VELTHARIX_SEARCH_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <typeinfo>

#include "search/metric.h"
#include "veltharix.h"

namespace zel_scan {

// The k-th best squared distance once the list is full, the search's cap
// while it is not: the list's kthKey() with maxDist in FAR_DISTANCE's place.
inline ZELdist kthBound(const ZELminKList &list, ZELdist cap) {
    return list.count == list.capacity ? list.entries[list.capacity - 1].key : cap;
}

template <class Context>
inline ZELdist kthBound(const Context &ctx) {
    return kthBound(*ctx.pointMK, ctx.maxDist);
}

// Every step below measures in the metric it is handed (search/metric.h),
// the Euclidean one unless told otherwise; "distance" is the metric's
// powered form throughout.

// The partial sums of squared differences only grow, so a point whose
// whole sum is within the bound has no partial sum beyond it, and one whose
// sum is beyond it would have been abandoned: summing every coordinate
// decides the same as stopping at the first partial sum beyond the bound,
// without a branch per coordinate. Only a NaN difference breaks the order
// of the sums; such a point is summed again, stopping where a partial sum
// exceeds the bound, and gets +infinity when it does (never inserted).
// The same holds for the partial sums or maxima of every other metric.
template <class Metric = zel_metric::L2>
inline ZELdist abandonedOrSum(const ZELcoord *q, const ZELcoord *p, int dim, ZELdist minDist,
                              const Metric &m = Metric()) {
    ZELdist dist = 0;
    for (int d = 0; d < dim; d++) {
        dist = m.add(dist, m.term(q[d] - p[d]));
        if (dist > minDist) return std::numeric_limits<ZELdist>::infinity();
    }
    return dist;
}

// The points of a leaf's bucket: entries of the tree's index array, whose
// coordinates the point array holds,
struct BucketPoints {
    const ZELidx *bucket;
    ZELpointArray pts;

    ZELidx index(int i) const { return bucket[i]; }
    const ZELcoord *coords(ZELidx idx) const { return pts[idx]; }
};

// or, in a tree without one, its block of rows (ZELkd_tree::pointRows).
struct BucketRows {
    const ZELidx *bucket;
    const ZELcoord *rows;
    int dim;

    ZELidx index(int i) const { return bucket[i]; }
    const ZELcoord *coords(ZELidx idx) const { return rows + static_cast<std::ptrdiff_t>(idx) * dim; }
};

// The powered distance from q to p, summed in coordinate order.
template <class Metric = zel_metric::L2>
inline ZELdist termSum(const ZELcoord *q, const ZELcoord *p, int dim, const Metric &m = Metric()) {
    ZELdist dist = 0;
    for (int d = 0; d < dim; d++) dist = m.add(dist, m.term(q[d] - p[d]));
    return dist;
}

// Minkowski's distance of a point is measured in one piece (Lp::distance).
inline ZELdist termSum(const ZELcoord *q, const ZELcoord *p, int dim, const zel_metric::Lp &m) {
    return m.distance(q, p, dim);
}

// The same sum four coordinates a step, for many dimensions: their
// differences and terms do not wait for one another, only the sum does.
// (In a few dimensions the extra test costs more than it saves.)
template <class Metric = zel_metric::L2>
inline ZELdist termSumByFours(const ZELcoord *q, const ZELcoord *p, int dim, const Metric &m = Metric()) {
    ZELdist dist = 0;
    int d = 0;
    for (; d + 4 <= dim; d += 4) {
        const ZELdist t0 = m.term(q[d] - p[d]), t1 = m.term(q[d + 1] - p[d + 1]);
        const ZELdist t2 = m.term(q[d + 2] - p[d + 2]), t3 = m.term(q[d + 3] - p[d + 3]);
        dist = m.add(m.add(m.add(m.add(dist, t0), t1), t2), t3);
    }
    for (; d < dim; d++) dist = m.add(dist, m.term(q[d] - p[d]));
    return dist;
}

inline ZELdist termSumByFours(const ZELcoord *q, const ZELcoord *p, int dim, const zel_metric::Lp &m) {
    return m.distance(q, p, dim);
}

// Whether the largest coordinate difference alone puts p beyond bound
// (the distance is never below it in any metric): a cheap test before a
// distance whose joins cost more than the test, as Minkowski's two powers
// do; never for the metrics whose sums are as cheap. A NaN difference
// passes, so that the point is summed as before.
template <class Metric>
inline bool beyondByLargest(const ZELcoord *, const ZELcoord *, int, ZELdist, const Metric &) {
    return false;
}

inline bool beyondByLargest(const ZELcoord *q, const ZELcoord *p, int dim, ZELdist bound, const zel_metric::Lp &) {
    ZELdist largest = 0;
    for (int d = 0; d < dim; d++) {
        const ZELdist t = std::fabs(q[d] - p[d]);
        largest = t > largest || t != t ? t : largest;
    }
    return largest > bound;
}

// Whether a split's far cell is out of reach already by the larger of its
// parent's distance and the query's offset along the cut, both at most the
// far cell's own: spares Minkowski's powers for the cells a search skips;
// never for the metrics whose growth costs no more than the test.
template <class Metric>
inline bool farBeyond(const Metric &, ZELdist, ZELcoord, double, ZELdist) {
    return false;
}

inline bool farBeyond(const zel_metric::Lp &, ZELdist boxDist, ZELcoord cutDiff, double maxErr, ZELdist bound) {
    const ZELdist offset = std::fabs(cutDiff);
    return (offset > boxDist ? offset : boxDist) * maxErr >= bound;
}

// What a scan of points is asked: the query's coordinates and dimension,
// the cap its list's bound stands at while not full, and whether points at
// distance exactly 0 are reported. Read once from the context: the
// insertions of a scan may alias it for all the compiler knows.
struct ScanQuery {
    const ZELcoord *q;
    int dim;
    ZELdist cap;
    bool reportZero;

    template <class Context>
    static ScanQuery of(const Context &ctx) {
        return ScanQuery{ctx.q, ctx.dim, ctx.maxDist, ctx.reportZero};
    }
};

// Scans n points against list, points.index(i) naming the i-th and
// points.coords(idx) giving its coordinates: each point's whole distance
// is summed and then compared with the current bound, which decides as
// abandoning it at its first partial sum beyond the bound would (see
// abandonedOrSum; only a NaN sum is summed again, stopping there), and a
// point at distance exactly 0 is inserted only when the query reports
// them. bound is the list's kthBound on entry (a walk that keeps it need
// not read the list again); the bound on leaving is returned. ManyDims:
// the distances are summed by fours (termSumByFours).
template <bool ManyDims, class List, class Points, class Metric = zel_metric::L2>
inline ZELdist scanInto(List &list, const ScanQuery &sq, int n, const Points &points, ZELdist bound,
                        const Metric &m = Metric()) {
    const ZELcoord *q = sq.q;
    const int dim = sq.dim;
    // The zero test comes first, so that the usual point at non-zero
    // distance costs no more than before the option existed.
    const bool reportZero = sq.reportZero;
    ZELdist minDist = bound;
    for (int i = 0; i < n; i++) {
        const ZELidx idx = points.index(i);
        const ZELcoord *p = points.coords(idx);
        if (beyondByLargest(q, p, dim, minDist, m)) continue;
        ZELdist dist = ManyDims ? termSumByFours(q, p, dim, m) : termSum(q, p, dim, m);
        if (dist != dist) dist = abandonedOrSum(q, p, dim, minDist, m);
        if (!(dist > minDist) && (dist != 0 || reportZero)) {
            list.insert(dist, idx);
            minDist = kthBound(list, sq.cap);
        }
    }
    return minDist;
}

// The same against the context's list; all n count as visited.
template <class Context, class Points, class Metric = zel_metric::L2>
inline void scanPoints(Context &ctx, int n, const Points &points, const Metric &m = Metric()) {
    auto &list = *ctx.pointMK;
    scanInto<false>(list, ScanQuery::of(ctx), n, points, kthBound(list, ctx.maxDist), m);
    ctx.ptsVisited += n;
}

// A leaf's bucket against the context's list (scanPoints).
template <class Context, class Metric = zel_metric::L2>
inline void scanBucket(Context &ctx, const ZELidx *bucket, int n, const Metric &m = Metric()) {
    if (ctx.pts != nullptr)
        scanPoints(ctx, n, BucketPoints{bucket, ctx.pts}, m);
    else
        scanPoints(ctx, n, BucketRows{bucket, ctx.pointRows, ctx.dim}, m);
}

// The split node's standard step on any context: the near child with the
// cell's distance, then the far child while its distance, enlarged by the
// error factor, is below the k-th best. searchChild(child, ctx, dist)
// steps into a child.
template <class Context, class SearchChild, class Metric = zel_metric::L2>
inline void splitStep(const ZELkd_split &node, Context &ctx, ZELdist boxDist, SearchChild searchChild,
                      const Metric &m = Metric()) {
    if (ctx.maxPtsVisited != 0 && ctx.ptsVisited > ctx.maxPtsVisited) return;
    const ZELcoord qc = ctx.q[node.cutDim];
    const ZELcoord cutDiff = qc - node.cutVal;
    // Chosen by selection rather than by two branches of code, so that the
    // side, which is as good as random, costs no mispredicted jump.
    const bool low = cutDiff < 0;
    ZELkd_node *const nearChild = low ? node.lowChild : node.highChild;
    ZELkd_node *const farChild = low ? node.highChild : node.lowChild;
    const ZELcoord outside = low ? node.lowBound - qc : qc - node.highBound;
    searchChild(nearChild, ctx, boxDist);
    const ZELcoord boxDiff = outside < 0 ? 0 : outside;
    if (farBeyond(m, boxDist, cutDiff, ctx.maxErr, kthBound(*ctx.pointMK, ctx.maxDist))) return;
    const ZELdist newDist = m.grow(boxDist, cutDiff, boxDiff);
    if (newDist * ctx.maxErr < kthBound(*ctx.pointMK, ctx.maxDist)) searchChild(farChild, ctx, newDist);
}

// Distance from q to the region the half-spaces bound (a lower bound of
// it: the planes q lies beyond count, a plane of the region's that is also
// the cell's does not).
inline ZELdist innerDistance(const ZELorthHalfSpace *bounds, int boundCount, const ZELcoord *q) {
    ZELdist dist = 0;
    for (int i = 0; i < boundCount; i++)
        if (bounds[i].excludes(q)) dist += bounds[i].planeDistance(q);
    return dist;
}

inline ZELdist innerDistance(const ZELorthHalfSpace *bounds, int boundCount, const ZELcoord *q,
                             const zel_metric::L2 &) {
    return innerDistance(bounds, boundCount, q);
}

template <class Metric>
inline ZELdist innerDistance(const ZELorthHalfSpace *bounds, int boundCount, const ZELcoord *q, const Metric &m) {
    ZELdist dist = 0;
    for (int i = 0; i < boundCount; i++)
        if (bounds[i].excludes(q)) dist = m.add(dist, m.term(q[bounds[i].cutDim] - bounds[i].cutVal));
    return dist;
}

// Distance from q to the tree's box.
inline ZELdist rootDistance(const ZELkd_tree &tree, const ZELcoord *q, const zel_metric::L2 &) {
    return zelBoxDistance(const_cast<ZELpoint>(q), tree.boxLow, tree.boxHigh, tree.dim);
}

template <class Metric>
inline ZELdist rootDistance(const ZELkd_tree &tree, const ZELcoord *q, const Metric &m) {
    return zel_metric::boxDistance(m, q, tree.boxLow, tree.boxHigh, tree.dim);
}

// The shrinking node's standard step on any context: both children, the
// nearer first (the inner one on equal distances).
template <class Context, class SearchChild, class Metric = zel_metric::L2>
inline void shrinkStep(const ZELbd_shrink &node, Context &ctx, ZELdist boxDist, SearchChild searchChild,
                       const Metric &m = Metric()) {
    if (ctx.maxPtsVisited != 0 && ctx.ptsVisited > ctx.maxPtsVisited) return;
    const ZELdist innerDist = innerDistance(node.bounds, node.boundCount, ctx.q, m);
    if (innerDist <= boxDist) {
        searchChild(node.inChild, ctx, innerDist);
        searchChild(node.outChild, ctx, boxDist);
    } else {
        searchChild(node.outChild, ctx, boxDist);
        searchChild(node.inChild, ctx, innerDist);
    }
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
template <class Context, class Metric = zel_metric::L2>
inline void startQuery(Context &ctx, const ZELkd_tree &tree, ZELpoint q, double eps, const Metric &m = Metric()) {
    ctx.q = q;
    ctx.dim = tree.dim;
    ctx.pts = tree.points;
    ctx.pointRows = tree.pointRows;
    ctx.maxErr = m.errorFactor(eps);
    ctx.ptsVisited = 0;
    ctx.pointMK->clear();
}

// The node kinds the searches step into without a virtual call.
enum class NodeKind { Leaf, Split, Shrink, Other };

inline NodeKind kindOf(const ZELkd_node *node) {
    const std::type_info &kind = typeid(*node);
    if (&kind == &typeid(ZELkd_leaf)) return NodeKind::Leaf;
    if (&kind == &typeid(ZELkd_split)) return NodeKind::Split;
    if (&kind == &typeid(ZELbd_shrink)) return NodeKind::Shrink;
    return NodeKind::Other;
}

// Copies the list into the caller's result arrays; unfilled slots get the
// distance `unfilled` and NO_INDEX.
inline void writeResults(const ZELminKList &list, int k, ZELidxArray nnIdx, ZELdistArray dd,
                         ZELdist unfilled = FAR_DISTANCE) {
    for (int i = 0; i < k; i++) {
        dd[i] = i < list.count ? list.entries[i].key : unfilled;
        nnIdx[i] = list.infoAt(i);
    }
}

}  // namespace zel_scan

#endif
