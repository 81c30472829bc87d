// Internal to the library: the exact search that scans every point instead
// of walking the tree, for data where the tree would visit nearly every
// point anyway (16 dimensions and up) and its per-node work is pure cost.
//
// The points are copied once per job into blocks, each block coordinate
// by coordinate (coordinate d of the block's j-th point at d * B + j, B
// the block's points). A query's distances to a block are then summed for
// sixteen points side by side, each in its own lane: every lane adds its
// terms in coordinate order 0 .. dim-1 in double, the very operations of
// the tree's bucket scan, so each distance is bit for bit the tree's while
// the sums still go sixteen at a time through vector registers. A block
// of about kBlockBytes stays in the first-level cache while a tile of
// queries is scanned against it, so the copy is read from memory once per
// tile, not once per query.
//
// The points are laid out in the order of their rows (the reported
// numbers), and a candidate enters its list only when strictly nearer than
// one already held at the same distance would be: ties therefore come out
// by distance, then row.
//
// Distances are policies (L2 and its kin below): accumulate(sum, t) adds
// one coordinate's difference t; the Euclidean one is the squared distance
// the tree reports. A point whose distance is NaN is never reported, and a
// NaN query finds nothing.

#ifndef VELTHARIX_BRUTE_FORCE_H
#define VELTHARIX_BRUTE_FORCE_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "search/metric.h"
#include "veltharix.h"

namespace zel_brute {

// Sum of squared differences: the tree's own distance.
struct L2 {
    static ZELdist accumulate(ZELdist sum, ZELcoord t) { return sum + t * t; }
};
// The other metrics: each lane joins a coordinate's term as the tree's
// searches in that metric do (metric.h), so their distances are the same
// too.
template <class Metric>
struct Scanned : Metric {
    ZELdist accumulate(ZELdist sum, ZELcoord t) const { return this->add(sum, this->term(t)); }
};
using L1 = Scanned<zel_metric::L1>;
using Linf = Scanned<zel_metric::Linf>;
using Lp = Scanned<zel_metric::Lp>;

inline L2 scanned(const zel_metric::L2 &) { return {}; }
template <class Metric>
Scanned<Metric> scanned(const Metric &metric) {
    return {metric};
}

// Calls f with the scan's policy for metric (checked).
template <class F>
auto withScanMetric(const ZELmetric &metric, F &&f) -> decltype(f(L2())) {
    return zel_metric::withMetric(metric, [&f](const auto &m) { return f(scanned(m)); });
}

// Sixteen sums side by side: four chains of additions in 256-bit
// registers, enough to cover an addition's latency. A block holds a
// multiple of the lanes, about kBlockBytes of coordinates (most first-level
// caches hold 32 KiB or more), and at most kMaxBlockPoints points.
const int kLanes = 16;
const int kBlockBytes = 24 * 1024;
const int kMaxBlockPoints = 1024;

// The points of a tree in blocks, in row order.
class Reference {
public:
    // The tree's points; rowOfPoint (or null: point p is row p) orders them.
    Reference(const ZELkd_tree &tree, const ZELidx *rowOfPoint);

    int dim() const { return dim_; }
    int pointCount() const { return n_; }
    int blockCount() const { return static_cast<int>(blockStarts_.size()); }
    // Block b's points: positions first(b) .. first(b) + size(b) - 1, its
    // coordinates column by column, each column blockPoints() long (the
    // lanes past size(b) hold zeros, never reported).
    int blockPoints() const { return blockPoints_; }
    int first(int b) const { return b * blockPoints_; }
    int size(int b) const { return std::min(blockPoints_, n_ - first(b)); }
    const ZELcoord *coords(int b) const { return &coords_[blockStarts_[static_cast<std::size_t>(b)]]; }
    // The tree's point index at a position.
    ZELidx pointAt(int position) const { return pointAt_[static_cast<std::size_t>(position)]; }

private:
    int dim_;
    int n_;
    int blockPoints_;
    std::vector<ZELidx> pointAt_;
    std::vector<std::size_t> blockStarts_;
    std::vector<ZELcoord> coords_;
};

// The sums of lanesUsed lanes of a block (a multiple of kLanes), each in
// coordinate order.
template <class Metric>
inline void laneSums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q,
                     const Metric &metric, ZELdist *out) {
    for (int j0 = 0; j0 < lanesUsed; j0 += kLanes) {
        ZELdist sum[kLanes] = {};
        for (int d = 0; d < dim; d++) {
            const ZELcoord qd = q[d];
            const ZELcoord *column = block + static_cast<std::size_t>(d) * stride + j0;
            for (int u = 0; u < kLanes; u++) sum[u] = metric.accumulate(sum[u], qd - column[u]);
        }
        for (int u = 0; u < kLanes; u++) out[j0 + u] = sum[u];
    }
}

// laneSums for L2 in the widest vectors the processor has (the same
// operations in the same order, so the same sums).
void l2LaneSums(const ZELcoord *block, int dim, int stride, int lanesUsed, const ZELcoord *q, ZELdist *out);

// q's distances to block b's points, into out[0 .. blockPoints()-1] (the
// lanes past the block's size are meaningless).
inline int lanesUsed(const Reference &ref, int b) { return (ref.size(b) + kLanes - 1) / kLanes * kLanes; }

template <class Metric>
inline void blockDistances(const Reference &ref, int b, const ZELcoord *q, const Metric &metric, ZELdist *out) {
    laneSums(ref.coords(b), ref.dim(), ref.blockPoints(), lanesUsed(ref, b), q, metric, out);
}

inline void blockDistances(const Reference &ref, int b, const ZELcoord *q, const L2 &, ZELdist *out) {
    l2LaneSums(ref.coords(b), ref.dim(), ref.blockPoints(), lanesUsed(ref, b), q, out);
}

// The scan of a tile of queries against every block: for each block, each
// query's distances, then keep(query, position, dist) for every point of
// the block within bound(query) (inclusive; NaN never is), in position
// order. keep returns the query's next bound.
template <class Metric, class Bound, class Keep>
inline void scanTile(const Reference &ref, const ZELcoord *const *queries, int tile, const Metric &metric,
                     Bound bound, Keep keep, ZELdist *dists) {
    for (int b = 0; b < ref.blockCount(); b++) {
        const int first = ref.first(b);
        const int size = ref.size(b);
        for (int t = 0; t < tile; t++) {
            blockDistances(ref, b, queries[t], metric, dists);
            ZELdist limit = bound(t);
            for (int j = 0; j < size; j++)
                if (dists[j] <= limit) limit = keep(t, first + j, dists[j]);
        }
    }
}

// One radius search by the scan: the points at distance <= sqRadius from
// q in metric's powered form, as ZELkd_tree::zelRadiusSearch counts and reports them
// (maxCount > 0: only the maxCount nearest; reportZero: points at distance
// 0 too), nearest first and equal distances by row. out null counts only.
// dists is the caller's scratch (of kMaxBlockPoints once used).
int radiusSearch(const Reference &ref, const ZELcoord *q, ZELdist sqRadius, int maxCount, bool reportZero,
                 const ZELmetric &metric, ZELradiusResult *out, std::vector<ZELdist> &dists);

}  // namespace zel_brute

#endif
