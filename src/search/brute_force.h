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
// From kFilterMinDim dimensions the Euclidean scan first takes a lower
// bound of every distance from the dot-product form |x|^2 + |y|^2 - 2 x.y
// on a centred copy of the points, which costs one multiply-add per
// coordinate where the differences cost three operations, and sums the
// differences as above only for the few points whose bound is within the
// query's current k-th best (or radius): the answer and every distance are
// those of the plain scan. Where the processor has vectors of floats, a
// block is first screened by the same bound in single precision, less its
// larger error: twice the lanes a vector, and most blocks of points are
// ruled out there, before any double is summed.
//
// The points are laid out in the order of their rows (the reported
// numbers), and a candidate enters its list only when strictly nearer than
// one already held at the same distance would be: ties therefore come out
// by distance, then row.
//
// Distances are the tree walks' own metric policies (search/metric.h): a
// lane joins one coordinate's difference t as add(sum, term(t)), as the
// walks do, and Minkowski's distance is measured in one piece
// (Lp::distanceOf), as the walks' scans measure it, so every distance is
// the one the tree reports. A point whose distance is NaN is never
// reported, and a NaN query finds nothing.

#ifndef VELTHARIX_BRUTE_FORCE_H
#define VELTHARIX_BRUTE_FORCE_H

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <memory>
#include <vector>

#include "search/metric.h"
#include "veltharix.h"

namespace zel_brute {

using zel_metric::L1;
using zel_metric::L2;
using zel_metric::Linf;
using zel_metric::Lp;

// From this many dimensions the Euclidean scan first filters by the
// dot-product form (see scanTile), which takes half the arithmetic of the
// differences: about even with the plain sums at 8 dimensions, a quarter
// to a third faster at 16 and 32 (uniform points, 10^5 of them, k = 10).
const int kFilterMinDim = 8;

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

    // The copy the Euclidean scan filters with (l2LowerBounds), made from
    // kFilterMinDim dimensions on: the points less their mean (over the
    // finite coordinates) in the same layout, and each one's squared norm
    // and norm by position.
    bool filtered() const { return !centred_.empty(); }
    const ZELcoord *centre() const { return centre_.data(); }
    const ZELcoord *centred(int b) const { return &centred_[blockStarts_[static_cast<std::size_t>(b)]]; }
    const ZELdist *norms(int b) const { return &norms_[static_cast<std::size_t>(first(b))]; }
    const ZELdist *roots(int b) const { return &roots_[static_cast<std::size_t>(first(b))]; }
    // The centred copy in floats for the single-precision screen, made with
    // the filter where the processor has the screen and every centred
    // coordinate is finite and within 2^kFloatScreenScale, and not all of
    // them are below 2^-kFloatScreenScale (there the floats' rounding near
    // underflow would leave the screen ruling out nothing).
    bool floatScreened() const { return !centredFloats_.empty(); }
    const float *centredFloats(int b) const { return &centredFloats_[blockStarts_[static_cast<std::size_t>(b)]]; }

private:
    void makeFilter();

    int dim_;
    int n_;
    int blockPoints_;
    std::vector<ZELidx> pointAt_;
    std::vector<std::size_t> blockStarts_;
    std::vector<ZELcoord> coords_;
    std::vector<ZELcoord> centre_;
    std::vector<ZELcoord> centred_;
    std::vector<float> centredFloats_;
    std::vector<ZELdist> norms_;
    std::vector<ZELdist> roots_;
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
            for (int u = 0; u < kLanes; u++) sum[u] = metric.add(sum[u], metric.term(qd - column[u]));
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

// Minkowski's distances in one piece each (zel_metric::Lp::distance), as
// the tree's scans measure them.
inline void blockDistances(const Reference &ref, int b, const ZELcoord *q, const Lp &metric, ZELdist *out) {
    const ZELcoord *block = ref.coords(b);
    const std::size_t stride = static_cast<std::size_t>(ref.blockPoints());
    const int lanes = lanesUsed(ref, b);
    for (int j = 0; j < lanes; j++)
        out[j] = metric.distanceOf(q, [block, stride, j](int d) { return block[d * stride + j]; }, ref.dim());
}

// L2 for the scan without the filter.
struct L2Sums {
    L2 metric;
};

inline void blockDistances(const Reference &ref, int b, const ZELcoord *q, const L2Sums &, ZELdist *out) {
    l2LaneSums(ref.coords(b), ref.dim(), ref.blockPoints(), lanesUsed(ref, b), q, out);
}

// Lower bounds of the squared distances from a query to block b's points,
// into out[0 .. blockPoints()-1], by the dot-product form on the centred
// copy: |x|^2 + |y|^2 - 2 x.y for the centred query x (qc, of squared norm
// qn and norm qr) and point y, less a bound of its error. The form's sums
// and the centring round by at most about (2 dim + 6) units in the last
// place of (|x| + |y|)^2, and so does the tree's own sum of squared
// differences against the true distance: less four times that, and a
// little for numbers that underflow, each bound is at most the tree's
// distance of the point. A NaN bound (a point or query beyond the range
// the form can square) says nothing. Returns whether any of the block's
// bounds (its lanes past size(b) included) is within limit or NaN: when
// none is, no point of the block can be. The scan uses the widest of the
// processor's l2BoundFormCount() forms (form 0); tests check each.
int l2BoundFormCount();
// The bounds' slack, as a share of (|x| + |y|)^2, and their allowance for
// numbers that underflow (the float screen's slack starts from these).
inline ZELdist l2BoundSlack(int dim) { return 4.0 * (dim + 4) * DBL_EPSILON; }
inline ZELdist l2BoundUnderflow(int dim) { return 64.0 * (dim + 4) * DBL_MIN; }
bool l2LowerBounds(const Reference &ref, int b, const ZELcoord *qc, ZELdist qn, ZELdist qr, ZELdist limit,
                   ZELdist *out, int form = 0);

// The float screen: how many forms of it the processor has (none: no
// screen), the magnitudes it takes
// (fitsFloatScreen: every value finite and within 2^kFloatScreenScale),
// and whether any of block b's points may be within limit of the centred
// query (qf its floats, qn and qr as for l2LowerBounds): false only when
// no point's distance in the tree's own sum is within limit. The scan
// uses the widest of the processor's floatScreenCount() forms (screen 0);
// tests check each.
const int kFloatScreenScale = 40;
int floatScreenCount();
bool fitsFloatScreen(const ZELcoord *values, std::size_t count);
bool l2MayBeWithin(const Reference &ref, int b, const float *qf, ZELdist qn, ZELdist qr, ZELdist limit,
                   int screen = 0);

// The tree's squared distance from q to block b's point j, coordinate by
// coordinate in order.
inline ZELdist exactL2(const Reference &ref, int b, int j, const ZELcoord *q) {
    const ZELcoord *column = ref.coords(b) + j;
    const std::size_t stride = static_cast<std::size_t>(ref.blockPoints());
    ZELdist dist = 0;
    for (int d = 0; d < ref.dim(); d++, column += stride) {
        const ZELcoord t = q[d] - *column;
        dist += t * t;
    }
    return dist;
}

// Calls visit(j), which returns the next limit, for every j < size whose
// value is not above the limit (NaN included), in order; four values are
// tested at once, since most are beyond it.
template <class Visit>
inline ZELdist screen(const ZELdist *values, int size, ZELdist limit, Visit visit) {
    int j = 0;
    for (; j + 4 <= size; j += 4) {
        const bool any = !(values[j] > limit) | !(values[j + 1] > limit) | !(values[j + 2] > limit) |
                         !(values[j + 3] > limit);
        if (!any) continue;
        for (int u = j; u < j + 4; u++)
            if (!(values[u] > limit)) limit = visit(u, limit);
    }
    for (; j < size; j++)
        if (!(values[j] > limit)) limit = visit(j, limit);
    return limit;
}

// The scan's working space, kept by its caller from tile to tile.
struct ScanScratch {
    std::vector<ZELdist> values;
    std::vector<float> floats;             // the tile's centred queries, for the float screen
    std::vector<unsigned char> screened;   // whether the float screen takes each query
};

// The scan of a tile of queries against every block: for each block, each
// query's distances, then keep(query, position, dist) for every point of
// the block within bound(query) (inclusive; NaN never is), in position
// order. keep returns the query's next bound. scratch is the caller's,
// resized as needed.
template <class Metric, class Bound, class Keep>
inline void scanTile(const Reference &ref, const ZELcoord *const *queries, int tile, const Metric &metric,
                     Bound bound, Keep keep, ScanScratch &scratch) {
    scratch.values.resize(kMaxBlockPoints);
    ZELdist *dists = scratch.values.data();
    for (int b = 0; b < ref.blockCount(); b++) {
        const int first = ref.first(b);
        const int size = ref.size(b);
        for (int t = 0; t < tile; t++) {
            blockDistances(ref, b, queries[t], metric, dists);
            screen(dists, size, bound(t), [&](int j, ZELdist limit) {
                return dists[j] <= limit ? keep(t, first + j, dists[j]) : limit;
            });
        }
    }
}

// Minkowski's scan: a point whose largest difference alone is beyond the
// query's bound is passed over before its powers are taken (its distance
// is never below that difference); the others get their distance as the
// tree's scans measure it. The same points are kept in the same order as
// by the scan above.
template <class Bound, class Keep>
inline void scanTile(const Reference &ref, const ZELcoord *const *queries, int tile, const Lp &metric, Bound bound,
                     Keep keep, ScanScratch &) {
    const int dim = ref.dim();
    const std::size_t stride = static_cast<std::size_t>(ref.blockPoints());
    for (int b = 0; b < ref.blockCount(); b++) {
        const ZELcoord *block = ref.coords(b);
        const int first = ref.first(b);
        const int size = ref.size(b);
        for (int t = 0; t < tile; t++) {
            const ZELcoord *q = queries[t];
            ZELdist limit = bound(t);
            for (int j = 0; j < size; j++) {
                const auto coordinate = [block, stride, j](int d) { return block[d * stride + j]; };
                ZELdist largest = 0;
                for (int d = 0; d < dim; d++) {
                    const ZELdist diff = std::fabs(q[d] - coordinate(d));
                    largest = diff > largest || diff != diff ? diff : largest;
                }
                if (largest > limit) continue;
                const ZELdist dist = metric.distanceOf(q, coordinate, dim);
                if (dist <= limit) limit = keep(t, first + j, dist);
            }
        }
    }
}

// The Euclidean scan with the filter: a point whose lower bound is within
// the query's bound (or NaN) gets its exact distance, which alone decides,
// so the answer is the one without the filter.
template <class Bound, class Keep>
inline void scanTile(const Reference &ref, const ZELcoord *const *queries, int tile, const L2 &metric, Bound bound,
                     Keep keep, ScanScratch &scratch) {
    if (!ref.filtered()) {
        scanTile<L2Sums>(ref, queries, tile, L2Sums{metric}, bound, keep, scratch);
        return;
    }
    const int dim = ref.dim();
    const std::size_t width = static_cast<std::size_t>(dim);
    scratch.values.resize(kMaxBlockPoints + static_cast<std::size_t>(tile) * (width + 2));
    scratch.floats.resize(static_cast<std::size_t>(tile) * width);
    scratch.screened.resize(static_cast<std::size_t>(tile));
    ZELdist *lower = scratch.values.data();
    ZELcoord *centred = lower + kMaxBlockPoints;
    ZELdist *norms = centred + static_cast<std::size_t>(tile) * width;
    ZELdist *roots = norms + tile;
    float *floats = scratch.floats.data();
    unsigned char *screened = scratch.screened.data();
    for (int t = 0; t < tile; t++) {
        ZELcoord *qc = centred + static_cast<std::size_t>(t) * width;
        ZELdist norm = 0;
        for (int d = 0; d < dim; d++) {
            qc[d] = queries[t][d] - ref.centre()[d];
            norm += qc[d] * qc[d];
        }
        norms[t] = norm;
        roots[t] = std::sqrt(norm);
        // Only a query the floats can hold is converted (a double beyond
        // their range has no float to become).
        screened[t] = ref.floatScreened() && fitsFloatScreen(qc, width) ? 1 : 0;
        if (screened[t] != 0)
            for (int d = 0; d < dim; d++) floats[static_cast<std::size_t>(t) * width + d] = static_cast<float>(qc[d]);
    }
    for (int b = 0; b < ref.blockCount(); b++) {
        const int first = ref.first(b);
        const int size = ref.size(b);
        for (int t = 0; t < tile; t++) {
            const ZELdist kth = bound(t);
            if (screened[t] != 0 &&
                !l2MayBeWithin(ref, b, floats + static_cast<std::size_t>(t) * width, norms[t], roots[t], kth))
                continue;
            if (!l2LowerBounds(ref, b, centred + static_cast<std::size_t>(t) * width, norms[t], roots[t], kth, lower))
                continue;
            screen(lower, size, kth, [&](int j, ZELdist limit) {
                const ZELdist dist = exactL2(ref, b, j, queries[t]);
                return dist <= limit ? keep(t, first + j, dist) : limit;
            });
        }
    }
}

// Radius searches by the scan, a tile of queries at a time: the points
// within each query's radius (in metric's powered form, the boundary
// included) as
// ZELkd_tree::zelRadiusSearch counts and reports them (maxCount > 0: only
// the maxCount nearest; reportZero: points at distance 0 too), nearest
// first and equal distances by row. Without `listing` it counts only.
const int kRadiusTile = 64;

class RadiusTile {
public:
    RadiusTile(const Reference &ref, const ZELmetric &metric, int maxCount, bool reportZero, bool listing);

    // Searches queries[0 .. tile-1] within radii[0 .. tile-1], tile <=
    // kRadiusTile.
    void scan(const ZELcoord *const *queries, const ZELdist *radii, int tile);
    // Query t's answer of the last scan: how many were found, and when
    // listing, the points themselves into out (tree point indices).
    int answer(int t, ZELradiusResult *out);

private:
    template <class Metric>
    void scanIn(const Metric &metric, const ZELcoord *const *queries, const ZELdist *radii, int tile);

    const Reference &ref_;
    const ZELmetric metric_;
    const int maxCount_;
    const bool reportZero_;
    const bool listing_;
    std::vector<std::unique_ptr<ZELminKList>> lists_;     // maxCount > 0
    std::vector<std::vector<ZELminKList::Entry>> found_;  // every point, listing
    std::vector<int> counts_;                             // every point, counting
    ScanScratch scratch_;
};

}  // namespace zel_brute

#endif
