// The five splitting rules. Each cuts one cell: it picks a dimension and a
// value and partitions the cell's points into a low and a high side.

#include "geometry/halfway.h"

namespace {

// A side counts as long for the midpoint rules when it is at least this
// fraction of the longest side.
const double kLongSideFraction = 0.999;
// The fair rules keep every child's aspect ratio within this bound.
const double kFairAspectBound = 3.0;

inline ZELcoord side(const ZELorthRect &cell, int d) { return cell.high[d] - cell.low[d]; }

// The middle of a cell's side.
inline ZELcoord midpoint(const ZELorthRect &cell, int d) { return zel_geom::halfway(cell.low[d], cell.high[d]); }

ZELcoord longestSide(const ZELorthRect &cell, int dim) {
    ZELcoord longest = side(cell, 0);
    for (int d = 1; d < dim; d++)
        if (side(cell, d) > longest) longest = side(cell, d);
    return longest;
}

// Dimensions whose extents are gathered in one pass over the points.
// Construction is bound by its scattered reads of the points, so reading
// each point once for all candidate dimensions, rather than once per
// dimension, is what makes it fast; beyond this many candidates the pass
// goes dimension by dimension.
const int kGatheredDims = 32;

// The smallest and largest coordinate along each of the count dimensions
// dims[0 .. count - 1], by zelMinMax's own comparisons (n >= 1).
void gatherExtents(ZELpointArray pa, ZELidxArray pidx, int n, const int *dims, int count, ZELcoord *mins,
                   ZELcoord *maxs) {
    const ZELcoord *first = pa[pidx[0]];
    for (int c = 0; c < count; c++) mins[c] = maxs[c] = first[dims[c]];
    for (int i = 1; i < n; i++) {
        const ZELcoord *p = pa[pidx[i]];
        for (int c = 0; c < count; c++) {
            const ZELcoord v = p[dims[c]];
            if (mins[c] > v)
                mins[c] = v;
            else if (v > maxs[c])
                maxs[c] = v;
        }
    }
}

// Among the sides within kLongSideFraction of the longest, the one with the
// largest spread (lowest dimension on ties); min and max are the points'
// extent along it.
int midpointCutDim(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, ZELcoord &min,
                   ZELcoord &max) {
    const ZELcoord threshold = kLongSideFraction * longestSide(cell, dim);
    int longDims[kGatheredDims];
    int count = 0;
    bool gathered = true;
    for (int d = 0; d < dim && gathered; d++) {
        if (!(side(cell, d) >= threshold)) continue;
        if (count == kGatheredDims)
            gathered = false;
        else
            longDims[count++] = d;
    }
    ZELcoord best = -1.0;
    int cutDim = 0;
    if (gathered) {
        ZELcoord mins[kGatheredDims], maxs[kGatheredDims];
        gatherExtents(pa, pidx, n, longDims, count, mins, maxs);
        bool chosen = false;
        for (int c = 0; c < count; c++) {
            const ZELcoord spr = maxs[c] - mins[c];
            if (spr > best) {
                best = spr;
                cutDim = longDims[c];
                min = mins[c];
                max = maxs[c];
                chosen = true;
            }
        }
        // Only spreads that are not numbers leave no choice; dimension 0 then.
        if (!chosen) zelMinMax(pa, pidx, n, cutDim, min, max);
        return cutDim;
    }
    for (int d = 0; d < dim; d++) {
        if (side(cell, d) >= threshold) {
            const ZELcoord spr = zelSpread(pa, pidx, n, d);
            if (spr > best) {
                best = spr;
                cutDim = d;
            }
        }
    }
    zelMinMax(pa, pidx, n, cutDim, min, max);
    return cutDim;
}

// Spreads the points lying on the cut over both sides so that lowCount
// comes as close to n / 2 as they allow.
inline int balancedLowCount(int n, int belowCount, int notAboveCount) {
    if (belowCount > n / 2) return belowCount;
    if (notAboveCount < n / 2) return notAboveCount;
    return n / 2;
}

// The fair rules' dimension choice and the range of cuts that keep each
// child at least a third of the longest other side thick.
void fairCutRange(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                  ZELcoord &loCut, ZELcoord &hiCut) {
    const ZELcoord longest = longestSide(cell, dim);
    cutDim = 0;
    ZELcoord best = 0;
    for (int d = 0; d < dim; d++) {
        // (2 * longest) / side <= 3, written so that a zero side never qualifies.
        if (side(cell, d) > 0 && (2.0 * longest) / side(cell, d) <= kFairAspectBound) {
            const ZELcoord spr = zelSpread(pa, pidx, n, d);
            if (spr > best) {
                best = spr;
                cutDim = d;
            }
        }
    }
    ZELcoord other = 0;
    for (int d = 0; d < dim; d++)
        if (d != cutDim && side(cell, d) > other) other = side(cell, d);
    const ZELcoord small = other / kFairAspectBound;
    loCut = cell.low[cutDim] + small;
    hiCut = cell.high[cutDim] - small;
}

}  // namespace

void kd_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &, int n, int dim, int &cutDim,
              ZELcoord &cutVal, int &lowCount) {
    cutDim = zelMaxSpread(pa, pidx, n, dim);
    lowCount = n / 2;
    zelMedianSplit(pa, pidx, n, cutDim, cutVal, lowCount);
}

void midpt_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                 ZELcoord &cutVal, int &lowCount) {
    ZELcoord min, max;
    cutDim = midpointCutDim(pa, pidx, cell, n, dim, min, max);
    cutVal = midpoint(cell, cutDim);
    int belowCount, notAboveCount;
    zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
    lowCount = balancedLowCount(n, belowCount, notAboveCount);
}

void sl_midpt_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                    ZELcoord &cutVal, int &lowCount) {
    ZELcoord min, max;
    cutDim = midpointCutDim(pa, pidx, cell, n, dim, min, max);
    const ZELcoord ideal = midpoint(cell, cutDim);
    if (min > ideal)
        cutVal = min;
    else if (max < ideal)
        cutVal = max;
    else
        cutVal = ideal;
    int belowCount, notAboveCount;
    zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
    if (min > ideal)
        lowCount = 1;
    else if (max < ideal)
        lowCount = n - 1;
    else
        lowCount = balancedLowCount(n, belowCount, notAboveCount);
}

void fair_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                ZELcoord &cutVal, int &lowCount) {
    ZELcoord loCut, hiCut;
    fairCutRange(pa, pidx, cell, n, dim, cutDim, loCut, hiCut);
    int belowCount, notAboveCount;
    if (zelSplitBalance(pa, pidx, n, cutDim, loCut) >= 0) {
        cutVal = loCut;
        zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
        lowCount = belowCount;
    } else if (zelSplitBalance(pa, pidx, n, cutDim, hiCut) <= 0) {
        cutVal = hiCut;
        zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
        lowCount = notAboveCount;
    } else {
        lowCount = n / 2;
        zelMedianSplit(pa, pidx, n, cutDim, cutVal, lowCount);
    }
}

void sl_fair_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                   ZELcoord &cutVal, int &lowCount) {
    ZELcoord loCut, hiCut;
    fairCutRange(pa, pidx, cell, n, dim, cutDim, loCut, hiCut);
    ZELcoord min, max;
    zelMinMax(pa, pidx, n, cutDim, min, max);
    int belowCount, notAboveCount;
    if (zelSplitBalance(pa, pidx, n, cutDim, loCut) >= 0) {
        if (max > loCut) {
            cutVal = loCut;
            zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = belowCount;
        } else {
            cutVal = max;
            zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = n - 1;
        }
    } else if (zelSplitBalance(pa, pidx, n, cutDim, hiCut) <= 0) {
        if (min < hiCut) {
            cutVal = hiCut;
            zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = notAboveCount;
        } else {
            cutVal = min;
            zelPlaneSplit(pa, pidx, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = 1;
        }
    } else {
        lowCount = n / 2;
        zelMedianSplit(pa, pidx, n, cutDim, cutVal, lowCount);
    }
}
