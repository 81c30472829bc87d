// Private to the searches: what the walks (search/tree_walk.h, the packed
// walk) share, on any kind of context (the global state, ZELkdSearchContext,
// ZELprSearchContext, ZELrsSearchContext): the bound of the k-th best, the
// bucket scan into a result set, the distances to a shrinking node's inner
// box and to the tree's box, the global state as a context, and a query's
// start and results.

#ifndef VELTHARIX_SEARCH_INTERNAL_H
#define VELTHARIX_SEARCH_INTERNAL_H

#include <cmath>
#include <cstddef>
#include <limits>
#include <type_traits>
#include <typeinfo>

#include "search/metric.h"
#include "veltharix.h"

namespace zel_scan {

// The k-th best squared distance once the list is full, the search's cap
// while it is not: the list's kthKey() with maxDist in FAR_DISTANCE's place.
inline ZELdist kthBound(const ZELminKList &list, ZELdist cap) {
    return list.count == list.capacity ? list.entries[list.capacity - 1].key : cap;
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
// far cell's own (m.grow never comes out below either), so that the cell
// is passed over before its growth is taken; worth(dist) says whether a
// cell at dist may be searched, as the walk asks it of the far cell's own
// distance. It spares Minkowski's powers for the cells a search skips;
// never for the metrics whose growth costs no more than the test.
template <class Metric, class Worth>
inline bool farBeyond(const Metric &, ZELdist, ZELcoord, Worth) {
    return false;
}

template <class Worth>
inline bool farBeyond(const zel_metric::Lp &, ZELdist boxDist, ZELcoord cutDiff, Worth worth) {
    const ZELdist offset = std::fabs(cutDiff);
    return !worth(offset > boxDist ? offset : boxDist);
}

// Whether the metric measures a point in one piece (Minkowski's
// Lp::distance, relative to the largest difference) rather than by joining
// its coordinates one at a time: such a distance has no partial sums to
// stop at, and is the same whichever search measures it, so that a radius
// search finds a k-nearest search's points at their very distances.
template <class Metric>
constexpr bool kMeasuresInOnePiece = std::is_same<Metric, zel_metric::Lp>::value;

// What a scan of points is asked: the query's coordinates and dimension,
// and whether points at distance exactly 0 are reported. Read once from
// the context: the insertions of a scan may alias it for all the compiler
// knows.
struct ScanQuery {
    const ZELcoord *q;
    int dim;
    bool reportZero;

    template <class Context>
    static ScanQuery of(const Context &ctx) {
        return ScanQuery{ctx.q, ctx.dim, ctx.reportZero};
    }
};

// Scans n points into a result set (search/result_sets.h), points.index(i)
// naming the i-th and points.coords(idx) giving its coordinates, each
// summed as the set asks (kSumsEveryCoordinate) or, in a metric that
// measures a point in one piece, so measured for every set after the test
// of its largest difference (beyondByLargest): a point within the set's
// bound is added, one at distance exactly 0 only when the query reports
// them, and the scan stops where the set takes no more. bound is the set's
// worst() on entry (a walk that keeps it need not ask the set again); the
// bound on leaving is returned. ManyDims: the distances are summed by
// fours (termSumByFours). Always inlined: a walk's leaf step is this loop,
// and an out-of-line copy would keep its bound and count in memory.
template <bool ManyDims, class Results, class Points, class Metric = zel_metric::L2>
__attribute__((always_inline)) inline ZELdist scanInline(Results &res, const ScanQuery &sq, int n,
                                                         const Points &points, ZELdist bound,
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
        ZELdist dist;
        if constexpr (Results::kSumsEveryCoordinate) {
            dist = ManyDims ? termSumByFours(q, p, dim, m) : termSum(q, p, dim, m);
            if (dist != dist) dist = abandonedOrSum(q, p, dim, minDist, m);
            if (dist > minDist) continue;
        } else if constexpr (kMeasuresInOnePiece<Metric>) {
            dist = m.distance(q, p, dim);
            if (dist > minDist) continue;
        } else {
            dist = 0;
            int d = 0;
            for (; d < dim; d++) {
                dist = m.add(dist, m.term(q[d] - p[d]));
                if (dist > minDist) break;
            }
            if (d < dim) continue;
        }
        if (dist != 0 || reportZero) {
            if (!res.add(dist, idx)) break;
            minDist = res.worst();
        }
    }
    return minDist;
}

// The same, inlined where the compiler finds it pays (the packed walk, whose
// scans are many and already inlined by its own choice).
template <bool ManyDims, class Results, class Points, class Metric = zel_metric::L2>
inline ZELdist scanInto(Results &res, const ScanQuery &sq, int n, const Points &points, ZELdist bound,
                        const Metric &m = Metric()) {
    return scanInline<ManyDims>(res, sq, n, points, bound, m);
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

// The global search state as a context, for the node steps that callers
// drive through the globals: one search's globals (the standard search's
// ZELkd..., the priority search's ZELpr...) and the visit count and limit
// both share.
template <class Context>
inline Context contextFromGlobals(int dim, ZELpoint q, double maxErr, ZELpointArray pts, ZELminKList *list) {
    Context ctx;
    ctx.dim = dim;
    ctx.q = q;
    ctx.maxErr = maxErr;
    ctx.pts = pts;
    ctx.pointMK = list;
    ctx.ptsVisited = ZELptsVisited;
    ctx.maxPtsVisited = ZELmaxPtsVisited;
    return ctx;
}

inline ZELkdSearchContext kdContextFromGlobals() {
    return contextFromGlobals<ZELkdSearchContext>(ZELkdDim, ZELkdQ, ZELkdMaxErr, ZELkdPts, ZELkdPointMK);
}

inline ZELprSearchContext prContextFromGlobals() {
    ZELprSearchContext ctx = contextFromGlobals<ZELprSearchContext>(ZELprDim, ZELprQ, ZELprMaxErr, ZELprPts, ZELprPointMK);
    ctx.boxPQ = ZELprBoxPQ;
    return ctx;
}

// One node step on the global state: the context-taking step does the
// work, and the visit count goes back into the global counter.
template <class Context, class Step>
inline void stepOnGlobals(Context ctx, Step step) {
    step(ctx);
    ZELptsVisited = ctx.ptsVisited;
}

template <class Node>
inline void standardStepOnGlobals(Node &node, ZELdist boxDist) {
    stepOnGlobals(kdContextFromGlobals(), [&](ZELkdSearchContext &ctx) { node.zel_search(ctx, boxDist); });
}

template <class Node>
inline void priorityStepOnGlobals(Node &node, ZELdist boxDist) {
    stepOnGlobals(prContextFromGlobals(), [&](ZELprSearchContext &ctx) { node.zel_pri_search(ctx, boxDist); });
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
