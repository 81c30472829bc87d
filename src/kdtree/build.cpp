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

CoincidentRun *CoincidentRun::exhaustedRun() {
    // Never counts again, so one object serves every tree.
    static CoincidentRun exhausted = [] {
        CoincidentRun r;
        r.exhausted_ = true;
        return r;
    }();
    return &exhausted;
}

bool CoincidentRun::narrow(int d) {
    if (exhausted_) return false;
    if (++counts_[d] <= ZEL_MAX_COINCIDENT_HALVINGS) return true;
    exhausted_ = true;
    return false;
}

void cutCell(ZELpointArray pa, ZELidxArray pidx, const ZELorthRect &cell, int n, int dim, int depth,
             ZELsplitProc splitter, CoincidentRun *run, CoincidentRun &fresh, CoincidentRun *&childRun, int &cutDim,
             ZELcoord &cutVal, int &lowCount) {
    // The parts of an exhausted set stay exhausted; any other set that is
    // cut in two starts afresh in both children.
    childRun = run != nullptr && run->exhausted() ? run : nullptr;
    if (depth < ZEL_MAX_RULE_DEPTH) {
        splitter(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
        // Both sides get points: fewer on each. Points in general position
        // leave here, without another look at them.
        if (lowCount > 0 && lowCount < n) return;
        // One side gets them all; progress only if its cell is smaller
        // (written so that a cut that is not a number makes none).
        const bool narrows = lowCount == n ? cutVal < cell.high[cutDim] : cutVal > cell.low[cutDim];
        if (narrows) {
            if (run == nullptr) {
                if (!allCoincide(pa, pidx, n, dim)) return;
                fresh.start(dim);
                run = &fresh;
            }
            if (run->narrow(cutDim)) {
                childRun = run;
                return;
            }
            childRun = run;  // now exhausted
        }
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
                    ZELsplitProc splitter, int depth, CoincidentRun *run) {
    if (n <= bsp) return makeLeaf(pidx, n);
    return splitCell(pa, pidx, n, dim, cell, splitter, depth, run,
                     [&](ZELidxArray part, int count, ZELorthRect &childCell, int childDepth, CoincidentRun *childRun) {
                         return buildKd(pa, part, count, dim, bsp, childCell, splitter, childDepth, childRun);
                     });
}

}  // namespace
}  // namespace zel_build

ZELkd_node *rkd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter) {
    return zel_build::buildKd(pa, pidx, n, dim, bsp, cell, splitter, 0, nullptr);
}
