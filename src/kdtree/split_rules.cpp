// The five splitting rules. Each cuts one cell: it picks a dimension and a
// value and partitions the cell's points into a low and a high side.

#include "kdtree/build_internal.h"
#include "kdtree/ordered_split.h"
#include "kdtree/shared_split.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace {

using zel_geom::CompactRun;
using zel_geom::IndirectRun;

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
// Reading each point once for all candidate dimensions, rather than once
// per dimension, is what makes it fast; beyond this many candidates the
// pass goes dimension by dimension.
const int kGatheredDims = 32;

// The smallest and largest coordinate along each of the count dimensions
// dims[0 .. count - 1], by zelMinMax's own comparisons (n >= 1).
template <class Run>
void gatherExtents(const Run &run, int n, const int *dims, int count, ZELcoord *mins, ZELcoord *maxs) {
    const ZELcoord *first = run.row(0);
    for (int c = 0; c < count; c++) mins[c] = maxs[c] = first[dims[c]];
    for (int i = 1; i < n; i++) {
        const ZELcoord *p = run.row(i);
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
// extent along it. With known extents (the cell's, when known) no pass
// over the points is made.
template <class Run>
int midpointCutDim(const Run &run, const ZELorthRect &cell, int n, int dim, ZELcoord &min, ZELcoord &max,
                   const zel_build::CellExtents *known = nullptr) {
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
        if (known != nullptr) {
            for (int c = 0; c < count; c++) {
                mins[c] = known->low[longDims[c]];
                maxs[c] = known->high[longDims[c]];
            }
        } else {
            gatherExtents(run, n, longDims, count, mins, maxs);
        }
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
        if (!chosen) {
            if (known != nullptr) {
                min = known->low[cutDim];
                max = known->high[cutDim];
            } else {
                zel_geom::minMax(run, n, cutDim, min, max);
            }
        }
        return cutDim;
    }
    for (int d = 0; d < dim; d++) {
        if (side(cell, d) >= threshold) {
            const ZELcoord spr = zel_geom::spread(run, n, d);
            if (spr > best) {
                best = spr;
                cutDim = d;
            }
        }
    }
    zel_geom::minMax(run, n, cutDim, min, max);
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
template <class Run>
void fairCutRange(const Run &run, const ZELorthRect &cell, int n, int dim, int &cutDim, ZELcoord &loCut,
                  ZELcoord &hiCut) {
    const ZELcoord longest = longestSide(cell, dim);
    cutDim = 0;
    ZELcoord best = 0;
    for (int d = 0; d < dim; d++) {
        // (2 * longest) / side <= 3, written so that a zero side never qualifies.
        if (side(cell, d) > 0 && (2.0 * longest) / side(cell, d) <= kFairAspectBound) {
            const ZELcoord spr = zel_geom::spread(run, n, d);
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

template <class Run>
void kdSplit(const Run &run, const ZELorthRect &, int n, int dim, int &cutDim, ZELcoord &cutVal, int &lowCount) {
    cutDim = zel_geom::maxSpread(run, n, dim);
    lowCount = n / 2;
    zel_geom::medianSplit(run, n, cutDim, cutVal, lowCount);
}

template <class Run>
void midptSplit(const Run &run, const ZELorthRect &cell, int n, int dim, int &cutDim, ZELcoord &cutVal, int &lowCount) {
    ZELcoord min, max;
    cutDim = midpointCutDim(run, cell, n, dim, min, max);
    cutVal = midpoint(cell, cutDim);
    int belowCount, notAboveCount;
    zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
    lowCount = balancedLowCount(n, belowCount, notAboveCount);
}

template <class Run>
void slMidptSplit(const Run &run, const ZELorthRect &cell, int n, int dim, int &cutDim, ZELcoord &cutVal, int &lowCount) {
    ZELcoord min, max;
    cutDim = midpointCutDim(run, cell, n, dim, min, max);
    const ZELcoord ideal = midpoint(cell, cutDim);
    if (min > ideal)
        cutVal = min;
    else if (max < ideal)
        cutVal = max;
    else
        cutVal = ideal;
    int belowCount, notAboveCount;
    zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
    if (min > ideal)
        lowCount = 1;
    else if (max < ideal)
        lowCount = n - 1;
    else
        lowCount = balancedLowCount(n, belowCount, notAboveCount);
}

// planeSplit, writing into flow's sides the extents of its first pass's
// sides (they are the cut's sides when lowCount, the rule's choice from
// the two counts, is belowCount). False, with nothing written, beyond
// kKnownExtentDims dimensions.
template <int Dim>
bool planeSplitLearning(const CompactRun &run, int n, int d, ZELcoord cutVal, int &belowCount,
                        int &notAboveCount, const zel_build::ExtentsFlow &flow) {
    ZELcoord belowLow[Dim], belowHigh[Dim], aboveLow[Dim], aboveHigh[Dim];
    if (flow.threads > 1 && n >= zel_build::kSharedSplitFrom)
        zel_build::sharedPlaneSplit<Dim>(run, n, d, cutVal, belowCount, notAboveCount, belowLow, belowHigh, aboveLow,
                                         aboveHigh, flow.threads);
    else
        zel_build::orderedPlaneSplit<Dim>(run, n, d, cutVal, belowCount, notAboveCount, belowLow, belowHigh,
                                          aboveLow, aboveHigh);
    std::copy_n(belowLow, Dim, flow.low.low);
    std::copy_n(belowHigh, Dim, flow.low.high);
    std::copy_n(aboveLow, Dim, flow.high.low);
    std::copy_n(aboveHigh, Dim, flow.high.high);
    return true;
}

template <int Dim>
bool planeSplitLearningUpTo(int dim, const CompactRun &run, int n, int d, ZELcoord cutVal, int &belowCount,
                            int &notAboveCount, const zel_build::ExtentsFlow &flow) {
    if (dim == Dim) return planeSplitLearning<Dim>(run, n, d, cutVal, belowCount, notAboveCount, flow);
    return planeSplitLearningUpTo<Dim - 1>(dim, run, n, d, cutVal, belowCount, notAboveCount, flow);
}

template <>
bool planeSplitLearningUpTo<0>(int, const CompactRun &run, int n, int d, ZELcoord cutVal, int &belowCount,
                               int &notAboveCount, const zel_build::ExtentsFlow &) {
    zel_geom::planeSplit(run, n, d, cutVal, belowCount, notAboveCount);
    return false;
}

// The midpoint rules on a run free of NaN and -0.0, from the cell's known
// extents when it has them, learning the sides' where their partition
// makes them: every cut but the sliding ones and those that spread points
// lying on the cut over both sides.
void midptSplitLearning(const CompactRun &run, const ZELorthRect &cell, int n, int dim, int &cutDim,
                        ZELcoord &cutVal, int &lowCount, const zel_build::ExtentsFlow &flow) {
    ZELcoord min, max;
    cutDim = midpointCutDim(run, cell, n, dim, min, max, flow.cell.known ? &flow.cell : nullptr);
    cutVal = midpoint(cell, cutDim);
    int belowCount, notAboveCount;
    const bool learnt = planeSplitLearningUpTo<zel_build::kKnownExtentDims>(dim, run, n, cutDim, cutVal, belowCount,
                                                                            notAboveCount, flow);
    lowCount = balancedLowCount(n, belowCount, notAboveCount);
    flow.low.known = flow.high.known = learnt && lowCount == belowCount;
}

void slMidptSplitLearning(const CompactRun &run, const ZELorthRect &cell, int n, int dim, int &cutDim,
                          ZELcoord &cutVal, int &lowCount, const zel_build::ExtentsFlow &flow) {
    ZELcoord min, max;
    cutDim = midpointCutDim(run, cell, n, dim, min, max, flow.cell.known ? &flow.cell : nullptr);
    const ZELcoord ideal = midpoint(cell, cutDim);
    int belowCount, notAboveCount;
    if (min > ideal || max < ideal) {
        // A slide to the points' extreme gives a side of one point: the
        // sides are not the partition's.
        cutVal = min > ideal ? min : max;
        zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
        lowCount = min > ideal ? 1 : n - 1;
        return;
    }
    cutVal = ideal;
    const bool learnt = planeSplitLearningUpTo<zel_build::kKnownExtentDims>(dim, run, n, cutDim, cutVal, belowCount,
                                                                            notAboveCount, flow);
    lowCount = balancedLowCount(n, belowCount, notAboveCount);
    flow.low.known = flow.high.known = learnt && lowCount == belowCount;
}

template <class Run>
void fairSplit(const Run &run, const ZELorthRect &cell, int n, int dim, int &cutDim, ZELcoord &cutVal, int &lowCount) {
    ZELcoord loCut, hiCut;
    fairCutRange(run, cell, n, dim, cutDim, loCut, hiCut);
    int belowCount, notAboveCount;
    if (zel_geom::splitBalance(run, n, cutDim, loCut) >= 0) {
        cutVal = loCut;
        zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
        lowCount = belowCount;
    } else if (zel_geom::splitBalance(run, n, cutDim, hiCut) <= 0) {
        cutVal = hiCut;
        zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
        lowCount = notAboveCount;
    } else {
        lowCount = n / 2;
        zel_geom::medianSplit(run, n, cutDim, cutVal, lowCount);
    }
}

template <class Run>
void slFairSplit(const Run &run, const ZELorthRect &cell, int n, int dim, int &cutDim, ZELcoord &cutVal, int &lowCount) {
    ZELcoord loCut, hiCut;
    fairCutRange(run, cell, n, dim, cutDim, loCut, hiCut);
    ZELcoord min = 0, max = 0;  // set by minMax: every cell cut has points
    zel_geom::minMax(run, n, cutDim, min, max);
    int belowCount, notAboveCount;
    if (zel_geom::splitBalance(run, n, cutDim, loCut) >= 0) {
        if (max > loCut) {
            cutVal = loCut;
            zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = belowCount;
        } else {
            cutVal = max;
            zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = n - 1;
        }
    } else if (zel_geom::splitBalance(run, n, cutDim, hiCut) <= 0) {
        if (min < hiCut) {
            cutVal = hiCut;
            zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = notAboveCount;
        } else {
            cutVal = min;
            zel_geom::planeSplit(run, n, cutDim, cutVal, belowCount, notAboveCount);
            lowCount = 1;
        }
    } else {
        lowCount = n / 2;
        zel_geom::medianSplit(run, n, cutDim, cutVal, lowCount);
    }
}

}  // namespace

void kd_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
              ZELcoord &cutVal, int &lowCount) {
    kdSplit(IndirectRun{pa, pidx}, cell, n, dim, cutDim, cutVal, lowCount);
}

void midpt_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                 ZELcoord &cutVal, int &lowCount) {
    midptSplit(IndirectRun{pa, pidx}, cell, n, dim, cutDim, cutVal, lowCount);
}

void fair_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                ZELcoord &cutVal, int &lowCount) {
    fairSplit(IndirectRun{pa, pidx}, cell, n, dim, cutDim, cutVal, lowCount);
}

void sl_midpt_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                    ZELcoord &cutVal, int &lowCount) {
    slMidptSplit(IndirectRun{pa, pidx}, cell, n, dim, cutDim, cutVal, lowCount);
}

void sl_fair_split(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int &cutDim,
                   ZELcoord &cutVal, int &lowCount) {
    slFairSplit(IndirectRun{pa, pidx}, cell, n, dim, cutDim, cutVal, lowCount);
}

namespace zel_build {

bool isRuleProc(ZELsplitProc proc) {
    return proc == kd_split || proc == midpt_split || proc == fair_split || proc == sl_midpt_split ||
           proc == sl_fair_split;
}

void applySplit(ZELsplitProc proc, const CompactRun &run, const ZELorthRect &cell, int n, int dim, int &cutDim,
                ZELcoord &cutVal, int &lowCount) {
    if (proc == kd_split)
        kdSplit(run, cell, n, dim, cutDim, cutVal, lowCount);
    else if (proc == midpt_split)
        midptSplit(run, cell, n, dim, cutDim, cutVal, lowCount);
    else if (proc == fair_split)
        fairSplit(run, cell, n, dim, cutDim, cutVal, lowCount);
    else if (proc == sl_midpt_split)
        slMidptSplit(run, cell, n, dim, cutDim, cutVal, lowCount);
    else
        slFairSplit(run, cell, n, dim, cutDim, cutVal, lowCount);
}

void applySplit(ZELsplitProc proc, const CompactRun &run, const ZELorthRect &cell, int n, int dim, int &cutDim,
                ZELcoord &cutVal, int &lowCount, const ExtentsFlow &flow) {
    flow.low.known = flow.high.known = false;
    if (proc == midpt_split)
        midptSplitLearning(run, cell, n, dim, cutDim, cutVal, lowCount, flow);
    else if (proc == sl_midpt_split)
        slMidptSplitLearning(run, cell, n, dim, cutDim, cutVal, lowCount, flow);
    else
        applySplit(proc, run, cell, n, dim, cutDim, cutVal, lowCount);
}

}  // namespace zel_build
