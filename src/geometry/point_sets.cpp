// Measuring and partitioning subsets of a point array. A subset is the n
// points named by the first n entries of an index array; partitions only
// swap index entries. The steps are written once in point_runs.h,
// shared with construction.

#include "geometry/point_runs.h"

void zelMinMax(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord &min, ZELcoord &max) {
    zel_geom::minMax(zel_geom::IndirectRun{pa, pidx}, n, d, min, max);
}

ZELcoord zelSpread(ZELpointArray pa, ZELidxArray pidx, int n, int d) {
    return zel_geom::spread(zel_geom::IndirectRun{pa, pidx}, n, d);
}

int zelMaxSpread(ZELpointArray pa, ZELidxArray pidx, int n, int dim) {
    return zel_geom::maxSpread(zel_geom::IndirectRun{pa, pidx}, n, dim);
}

void zelEnclRect(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box) {
    zel_geom::enclRect(zel_geom::IndirectRun{pa, pidx}, n, dim, box);
}

// Pads the shorter sides of the bounding rectangle until they match the longest, half at either
// end, so the centre stays put. An empty subset leaves box as the caller passed it.
void zelEnclCube(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box) {
    if (n < 1) return;
    zelEnclRect(pa, pidx, n, dim, box);
    ZELcoord longest = 0;
    for (int d = 0; d < dim; d++) {
        const ZELcoord side = box.high[d] - box.low[d];
        if (side > longest) longest = side;
    }
    for (int d = 0; d < dim; d++) {
        // Sides of 4 and 10: the first gets half = 3 at both ends and becomes 10, the longest gets
        // 0.
        const ZELcoord half = (longest - (box.high[d] - box.low[d])) * 0.5;
        box.low[d] -= half;
        box.high[d] += half;
    }
}

// Sums the squares of how far q lies outside [low, high] on each axis; an axis where q is within
// the range, ends included, adds nothing. For a box 0..2 by 0..3, q = (5, 1) gives 3 * 3 + 0 = 9.
ZELdist zelBoxDistance(const ZELpoint q, const ZELpoint low, const ZELpoint high, int dim) {
    ZELdist dist = 0;
    for (int d = 0; d < dim; d++) {
        if (low[d] > q[d]) {
            const ZELcoord t = low[d] - q[d];
            dist += t * t;
        } else if (q[d] > high[d]) {
            const ZELcoord t = q[d] - high[d];
            dist += t * t;
        }
    }
    return dist;
}

double zelAspectRatio(int dim, const ZELorthRect &box) {
    if (dim < 1) return 1;  // no sides: nothing is elongated
    // Sides of 2, 8 and 4 give 8 / 2 = 4; a cube with positive sides gives 1.
    ZELcoord longest = box.high[0] - box.low[0];
    ZELcoord shortest = longest;
    for (int d = 1; d < dim; d++) {
        const ZELcoord side = box.high[d] - box.low[d];
        if (side > longest) longest = side;
        if (side < shortest) shortest = side;
    }
    return longest / shortest;
}

void zelMedianSplit(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord &cutVal, int lowCount) {
    zel_geom::medianSplit(zel_geom::IndirectRun{pa, pidx}, n, d, cutVal, lowCount);
}

void zelPlaneSplit(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord cutVal, int &belowCount,
                   int &notAboveCount) {
    zel_geom::planeSplit(zel_geom::IndirectRun{pa, pidx}, n, d, cutVal, belowCount, notAboveCount);
}

int zelSplitBalance(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord cutVal) {
    return zel_geom::splitBalance(zel_geom::IndirectRun{pa, pidx}, n, d, cutVal);
}

void zelBoxSplit(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box, int &inCount) {
    zel_geom::boxSplit(zel_geom::IndirectRun{pa, pidx}, n, dim, box, inCount);
}

// Describes inner by the cuts that carve it out of outer; a face the two share yields none. The
// caller owns the array and frees it with delete[], also when count is 0.
void zelBox2Bnds(const ZELorthRect &inner, const ZELorthRect &outer, int dim, int &count,
                 ZELorthHalfSpace *&bounds) {
    count = 0;
    for (int d = 0; d < dim; d++) {
        if (inner.low[d] > outer.low[d]) count++;
        if (outer.high[d] > inner.high[d]) count++;
    }
    // The second loop repeats the tests of the first, so j ends at count; changing one without the
    // other would overrun the array or leave entries unset.
    bounds = new ZELorthHalfSpace[count];
    int j = 0;
    for (int d = 0; d < dim; d++) {
        if (inner.low[d] > outer.low[d]) bounds[j++] = ZELorthHalfSpace(d, inner.low[d], +1);
        if (outer.high[d] > inner.high[d]) bounds[j++] = ZELorthHalfSpace(d, inner.high[d], -1);
    }
}

void zelBnds2Box(const ZELorthRect &outer, int dim, int count, ZELorthHalfSpace *bounds, ZELorthRect &inner) {
    zelAssignRect(dim, inner, outer);
    for (int i = 0; i < count; i++) {
        const ZELorthHalfSpace &h = bounds[i];
        const int j = h.cutDim;
        // A negative product means that end lies on the discarded side, so it moves to the cut. On
        // 0..10, side +1 at 2 raises low to 2, and side -1 at 7 lowers high to 7.
        if (h.side * (inner.low[j] - h.cutVal) < 0) inner.low[j] = h.cutVal;
        if (h.side * (inner.high[j] - h.cutVal) < 0) inner.high[j] = h.cutVal;
    }
}
