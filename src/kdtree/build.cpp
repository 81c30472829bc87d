// Recursive kd-tree construction and the cutting step it shares with the
// bd-tree.

#include "kdtree/build_internal.h"

namespace zel_build {

ZELsplitProc splitProcFor(ZELsplitRule rule) {
    switch (rule) {
        case SPLIT_KD:
            return kd_split;
        case SPLIT_MIDPT:
            return midpt_split;
        case SPLIT_FAIR:
            return fair_split;
        case SPLIT_SL_MIDPT:
        case SPLIT_DEFAULT:
            return sl_midpt_split;
        case SPLIT_SL_FAIR:
            return sl_fair_split;
    }
    return nullptr;
}

void checkTreeSizes(int n, int dim, int bucketSize) {
    if (n < 0) zelError("Illegal point count", ERR_FATAL);
    if (bucketSize < 1) zelError("Illegal bucket size", ERR_FATAL);
    if (n > 0 && dim < 1) zelError("Illegal dimension", ERR_FATAL);
}

bool allCoincide(ZELpointArray pa, ZELidxArray pidx, int n, int dim) {
    // Compared with the first point, so that points in general position
    // answer after one or two comparisons: every cell asks this.
    if (n < 1) return true;
    const ZELpoint first = pa[pidx[0]];
    for (int i = 1; i < n; i++) {
        const ZELpoint p = pa[pidx[i]];
        for (int d = 0; d < dim; d++)
            if (p[d] != first[d]) return false;
    }
    return true;
}

namespace {

// Whether the recursion can build on the rule's cut. A cut that gives one
// side every point in a cell no smaller than before would repeat forever.
// Coincident points can never be separated, so the rule's cut of them must
// make visible progress: no empty side (the midpoint and fair rules would
// halve the cell a thousand times before running out of precision), and
// every side still to be cut gets a smaller cell or at most half the
// points (the sliding fair rule would peel off one point per level).
// Points in general position pass on the first test.
bool progresses(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int bsp, int cutDim,
                ZELcoord cutVal, int lowCount) {
    const bool lowShrinks = cutVal < cell.high[cutDim];
    const bool highShrinks = cutVal > cell.low[cutDim];
    if (lowCount > 0 && lowCount < n && !allCoincide(pa, pidx, n, dim)) return true;
    if (lowCount == n) return lowShrinks && !allCoincide(pa, pidx, n, dim);
    if (lowCount == 0) return highShrinks && !allCoincide(pa, pidx, n, dim);
    const int half = n - n / 2;
    const int highCount = n - lowCount;
    if (lowCount > bsp && lowCount > half && !lowShrinks) return false;
    if (highCount > bsp && highCount > half && !highShrinks) return false;
    return true;
}

}  // namespace

void cutCell(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int bsp, int depth,
             ZELsplitProc splitter, int &cutDim, ZELcoord &cutVal, int &lowCount) {
    if (depth < ZEL_MAX_RULE_DEPTH) {
        splitter(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
        if (progresses(pa, pidx, cell, n, dim, bsp, cutDim, cutVal, lowCount)) return;
    }
    kd_split(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
}

ZELsplitProc boundTree(ZELkd_tree &tree, ZELorthRect &bounds, ZELsplitRule rule) {
    zelEnclRect(tree.points, tree.indices, tree.pointCount, tree.dim, bounds);
    tree.boxLow = zelCopyPt(tree.dim, bounds.low);
    tree.boxHigh = zelCopyPt(tree.dim, bounds.high);
    ZELsplitProc splitter = splitProcFor(rule);
    if (splitter == nullptr) zelError("Illegal splitting method", ERR_FATAL);
    return splitter;
}

ZELkd_node *makeLeaf(ZELidxArray pidx, int n) {
    if (n == 0) return KD_TRIVIAL;
    return new ZELkd_leaf(n, pidx);
}

namespace {

ZELkd_node *buildKd(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                    ZELsplitProc splitter, int depth) {
    if (n <= bsp) return makeLeaf(pidx, n);
    return splitCell(pa, pidx, n, dim, bsp, cell, splitter, depth,
                     [&](ZELidxArray run, int count, ZELorthRect &childCell, int childDepth) {
                         return buildKd(pa, run, count, dim, bsp, childCell, splitter, childDepth);
                     });
}

}  // namespace
}  // namespace zel_build

ZELkd_node *rkd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter) {
    return zel_build::buildKd(pa, pidx, n, dim, bsp, cell, splitter, 0);
}
