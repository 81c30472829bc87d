// Measuring and partitioning subsets of a point array. A subset is the n
// points named by the first n entries of an index array; partitions only
// swap index entries.

#include <utility>

#include "geometry/halfway.h"

namespace {

inline ZELcoord coord(ZELpointArray pa, ZELidxArray pidx, int i, int d) { return pa[pidx[i]][d]; }

inline void swapEntries(ZELidxArray pidx, int i, int j) { std::swap(pidx[i], pidx[j]); }

}  // namespace

void zelMinMax(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord &min, ZELcoord &max) {
    if (n < 1) return;
    min = coord(pa, pidx, 0, d);
    max = min;
    for (int i = 1; i < n; i++) {
        const ZELcoord c = coord(pa, pidx, i, d);
        if (min > c)
            min = c;
        else if (c > max)
            max = c;
    }
}

ZELcoord zelSpread(ZELpointArray pa, ZELidxArray pidx, int n, int d) {
    if (n < 1) return 0;
    ZELcoord min, max;
    zelMinMax(pa, pidx, n, d, min, max);
    return max - min;
}

int zelMaxSpread(ZELpointArray pa, ZELidxArray pidx, int n, int dim) {
    int maxDim = 0;
    if (n == 0 || dim <= 0) return maxDim;
    ZELcoord maxSpr = 0;
    for (int d = 0; d < dim; d++) {
        const ZELcoord spr = zelSpread(pa, pidx, n, d);
        if (spr > maxSpr) {
            maxSpr = spr;
            maxDim = d;
        }
    }
    return maxDim;
}

void zelEnclRect(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box) {
    if (n < 1) return;
    for (int d = 0; d < dim; d++) {
        ZELcoord lo = coord(pa, pidx, 0, d);
        ZELcoord hi = lo;
        for (int i = 0; i < n; i++) {
            const ZELcoord c = coord(pa, pidx, i, d);
            if (lo > c)
                lo = c;
            else if (c > hi)
                hi = c;
        }
        box.low[d] = lo;
        box.high[d] = hi;
    }
}

void zelEnclCube(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box) {
    if (n < 1) return;
    zelEnclRect(pa, pidx, n, dim, box);
    ZELcoord longest = 0;
    for (int d = 0; d < dim; d++) {
        const ZELcoord side = box.high[d] - box.low[d];
        if (side > longest) longest = side;
    }
    for (int d = 0; d < dim; d++) {
        const ZELcoord half = (longest - (box.high[d] - box.low[d])) * 0.5;
        box.low[d] -= half;
        box.high[d] += half;
    }
}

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
    if (lowCount < 1 || lowCount > n - 1) return;
    int l = 0;
    int r = n - 1;
    while (l < r) {
        int m = (l + r) / 2;
        if (coord(pa, pidx, m, d) > coord(pa, pidx, r, d)) swapEntries(pidx, m, r);
        swapEntries(pidx, l, m);
        const ZELcoord pivot = coord(pa, pidx, l, d);
        int i = l;
        int k = r;
        for (;;) {
            while (coord(pa, pidx, ++i, d) < pivot) {
            }
            while (coord(pa, pidx, --k, d) > pivot) {
            }
            if (i < k)
                swapEntries(pidx, i, k);
            else
                break;
        }
        swapEntries(pidx, l, k);
        if (k > lowCount)
            r = k - 1;
        else if (k < lowCount)
            l = k + 1;
        else
            break;
    }
    int maxAt = 0;
    for (int i = 1; i < lowCount; i++)
        if (coord(pa, pidx, i, d) > coord(pa, pidx, maxAt, d)) maxAt = i;
    swapEntries(pidx, maxAt, lowCount - 1);
    cutVal = zel_geom::halfway(coord(pa, pidx, lowCount - 1, d), coord(pa, pidx, lowCount, d));
}

void zelPlaneSplit(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord cutVal, int &belowCount,
                   int &notAboveCount) {
    // The first pass visits every position of the upper part once, through
    // r; it also counts the values there that are not above cutVal (equal
    // to it, or not a number). Without any, the second pass would only read
    // the upper part and move nothing.
    int l = 0;
    int r = n - 1;
    int onCut = 0;
    for (;;) {
        while (l < n && coord(pa, pidx, l, d) < cutVal) l++;
        while (r >= 0) {
            const ZELcoord v = coord(pa, pidx, r, d);
            if (!(v >= cutVal)) break;
            onCut += !(v > cutVal);
            r--;
        }
        if (l > r) break;
        onCut += !(coord(pa, pidx, l, d) > cutVal);
        swapEntries(pidx, l, r);
        l++;
        r--;
    }
    belowCount = l;
    if (onCut == 0) {
        notAboveCount = l;
        return;
    }
    r = n - 1;
    for (;;) {
        while (l < n && coord(pa, pidx, l, d) <= cutVal) l++;
        while (r >= belowCount && coord(pa, pidx, r, d) > cutVal) r--;
        if (l > r) break;
        swapEntries(pidx, l, r);
        l++;
        r--;
    }
    notAboveCount = l;
}

int zelSplitBalance(ZELpointArray pa, ZELidxArray pidx, int n, int d, ZELcoord cutVal) {
    int below = 0;
    for (int i = 0; i < n; i++)
        if (coord(pa, pidx, i, d) < cutVal) below++;
    return below - n / 2;
}

void zelBoxSplit(ZELpointArray pa, ZELidxArray pidx, int n, int dim, ZELorthRect &box, int &inCount) {
    int l = 0;
    int r = n - 1;
    for (;;) {
        while (l < n && box.inside(dim, pa[pidx[l]])) l++;
        while (r >= 0 && !box.inside(dim, pa[pidx[r]])) r--;
        if (l > r) break;
        swapEntries(pidx, l, r);
        l++;
        r--;
    }
    inCount = l;
}

void zelBox2Bnds(const ZELorthRect &inner, const ZELorthRect &outer, int dim, int &count,
                 ZELorthHalfSpace *&bounds) {
    count = 0;
    for (int d = 0; d < dim; d++) {
        if (inner.low[d] > outer.low[d]) count++;
        if (outer.high[d] > inner.high[d]) count++;
    }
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
        if (h.side * (inner.low[j] - h.cutVal) < 0) inner.low[j] = h.cutVal;
        if (h.side * (inner.high[j] - h.cutVal) < 0) inner.high[j] = h.cutVal;
    }
}
