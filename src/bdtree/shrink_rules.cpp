// The shrinking rules: whether a cell is split or shrunk to an inner box.

#include "kdtree/build_internal.h"

namespace {

// Simple rule: a side of the points' box is a shrinking side when the cell
// leaves a gap of at least this fraction of the box's longest side.
const float kGapFraction = 0.5f;
// Simple rule: shrink when more than this many sides shrink.
const int kMinShrinkSides = 1;
// Centroid rule: keep splitting until at most this fraction of the points
// remains on the kept side.
const float kCentroidGoal = 0.5f;
// Centroid rule: shrink when more than this many splits were needed.
const float kCentroidMaxSplits = 4.0f;

template <class Run>
ZELdecompChoice simpleShrink(const Run &run, int n, int dim, const ZELorthRect &cell, ZELorthRect &inner);
template <class Run>
ZELdecompChoice centroidShrink(const Run &run, int n, int dim, const ZELorthRect &cell, ZELsplitProc splitter,
                               ZELorthRect &inner);

}  // namespace

namespace zel_build {

template <class Run>
ZELdecompChoice chooseDecomp(const Run &run, int n, int dim, const ZELorthRect &cell, ZELsplitProc splitter,
                             ZELshrinkRule shrink, ZELorthRect &inner) {
    switch (shrink) {
        case SHRINK_NONE:
            return CHOICE_SPLIT;
        case SHRINK_SIMPLE:
        case SHRINK_DEFAULT:
            return simpleShrink(run, n, dim, cell, inner);
        case SHRINK_CENTROID:
            return centroidShrink(run, n, dim, cell, splitter, inner);
    }
    zelError("Illegal shrinking rule", ERR_FATAL);
    return CHOICE_SPLIT;
}

template ZELdecompChoice chooseDecomp(const IndirectRun &, int, int, const ZELorthRect &, ZELsplitProc,
                                      ZELshrinkRule, ZELorthRect &);
template ZELdecompChoice chooseDecomp(const CompactRun &, int, int, const ZELorthRect &, ZELsplitProc,
                                      ZELshrinkRule, ZELorthRect &);

}  // namespace zel_build

namespace {

template <class Run>
ZELdecompChoice simpleShrink(const Run &run, int n, int dim, const ZELorthRect &cell, ZELorthRect &inner) {
    zel_geom::enclRect(run, n, dim, inner);
    if (dim <= 0) return CHOICE_SPLIT;
    ZELcoord longest = 0;
    for (int d = 0; d < dim; d++)
        if (inner.high[d] - inner.low[d] > longest) longest = inner.high[d] - inner.low[d];
    const ZELcoord threshold = longest * kGapFraction;
    int shrinkingSides = 0;
    for (int d = 0; d < dim; d++) {
        if (cell.high[d] - inner.high[d] < threshold)
            inner.high[d] = cell.high[d];
        else
            shrinkingSides++;
        if (inner.low[d] - cell.low[d] < threshold)
            inner.low[d] = cell.low[d];
        else
            shrinkingSides++;
    }
    return shrinkingSides > kMinShrinkSides ? CHOICE_SHRINK : CHOICE_SPLIT;
}

template <class Run>
ZELdecompChoice centroidShrink(const Run &whole, int n, int dim, const ZELorthRect &cell, ZELsplitProc splitter,
                               ZELorthRect &inner) {
    // In double precision: a float product loses the last bit of n above 2^24.
    const int goal = static_cast<int>(n * static_cast<double>(kCentroidGoal));
    zelAssignRect(dim, inner, cell);
    if (n <= goal) return CHOICE_SPLIT;

    int splits = 0;
    Run run = whole;
    int m = n;
    // Whether the current run is known to coincide; its narrowings are
    // counted from the first cut that keeps it whole.
    enum { kUnknown, kApart, kCoincident } runKind = kUnknown;
    zel_build::CoincidentRun narrowings;
    do {
        splits++;
        int cutDim, lowCount;
        ZELcoord cutVal;
        zel_build::applySplit(splitter, run, inner, m, dim, cutDim, cutVal, lowCount);
        const bool keepLow = lowCount >= m / 2;
        const int kept = keepLow ? lowCount : m - lowCount;
        ZELcoord &face = keepLow ? inner.high[cutDim] : inner.low[cutDim];
        if (kept == m) {
            // The whole run stays: progress only if its box narrows and
            // stays a box. A cut beyond the opposite face comes only from
            // points with NaN coordinates (they lie in no box), and cuts
            // like it would move the face on without end.
            const ZELcoord opposite = keepLow ? inner.low[cutDim] : inner.high[cutDim];
            if (!(keepLow ? cutVal < face && cutVal >= opposite : cutVal > face && cutVal <= opposite)) break;
            if (runKind == kUnknown) {
                runKind = zel_build::allCoincide(run, m, dim) ? kCoincident : kApart;
                if (runKind == kCoincident) narrowings.start(dim);
            }
            if (runKind == kCoincident && !narrowings.narrow(cutDim)) break;
        } else {
            runKind = kUnknown;
        }
        const bool faceStays = face == cutVal;
        const int before = m;
        face = cutVal;
        if (!keepLow) run = run + lowCount;
        m = kept;
        // The sliding fair rule peels coincident points off one per cut
        // without moving the box or the run's order; every further cut
        // until the run is down to 3 points is the same peel, so they are
        // counted without the passes over the points.
        const bool peel = keepLow ? lowCount == before - 1 : lowCount == 1;
        if (splitter == sl_fair_split && faceStays && peel && before >= 4 && m > goal &&
            zel_build::allCoincide(keepLow ? run : run + (-1), before, dim)) {
            while (m > goal && m >= 4) {
                splits++;
                face = run.at(0, cutDim);  // the cut of this peel: its run's first point
                if (!keepLow) run = run + 1;
                m--;
            }
        }
    } while (m > goal);
    return splits > kCentroidMaxSplits ? CHOICE_SHRINK : CHOICE_SPLIT;
}

}  // namespace

ZELdecompChoice selectDecomp(ZELpointArray pa, ZELidxArray pidx, int n, int dim, const ZELorthRect &cell,
                             ZELsplitProc splitter, ZELshrinkRule shrink, ZELorthRect &inner) {
    return zel_build::chooseDecomp(zel_build::IndirectRun{pa, pidx}, n, dim, cell, splitter, shrink, inner);
}

ZELdecompChoice trySimpleShrink(ZELpointArray pa, ZELidxArray pidx, int n, int dim, const ZELorthRect &cell,
                                ZELorthRect &inner) {
    return simpleShrink(zel_build::IndirectRun{pa, pidx}, n, dim, cell, inner);
}

ZELdecompChoice tryCentroidShrink(ZELpointArray pa, ZELidxArray pidx, int n, int dim, const ZELorthRect &cell,
                                  ZELsplitProc splitter, ZELorthRect &inner) {
    return centroidShrink(zel_build::IndirectRun{pa, pidx}, n, dim, cell, splitter, inner);
}
