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
             ZELsplitProc splitter, const Inherited &from, CoincidentRun &fresh, Inherited &low, Inherited &high,
             int &cutDim, ZELcoord &cutVal, int &lowCount) {
    // low and high come default (nothing inherited): points in general
    // position pay for no more than this test.
    if (from.run != nullptr && from.run->exhausted()) low.run = high.run = from.run;
    if (depth < ZEL_MAX_RULE_DEPTH && from.peelDim >= 0) {
        // The rule's peel, without its passes over the points: the extreme
        // it cuts at is the first point's coordinate (its scans start
        // there), and its plane split moves no entry of equal values.
        cutDim = from.peelDim;
        cutVal = pa[pidx[0]][cutDim];
        lowCount = from.peelsLow ? 1 : n - 1;
        Inherited &rest = from.peelsLow ? high : low;
        rest.peelDim = cutDim;
        rest.peelsLow = from.peelsLow;
        return;
    }
    if (depth < ZEL_MAX_RULE_DEPTH) {
        splitter(pa, pidx, cell, n, dim, cutDim, cutVal, lowCount);
        // Both sides get points: fewer on each. Points in general position
        // leave here after one comparison or two.
        if (lowCount > 0 && lowCount < n) {
            // With four points or more, a side of one coincident point is
            // the sliding fair rule's peel (its median keeps n / 2). When
            // the rest keeps the cell, every cut below repeats it.
            const bool peelsLow = lowCount == 1;
            if (splitter == sl_fair_split && n >= 4 && (peelsLow || lowCount == n - 1) &&
                cutVal == (peelsLow ? cell.low[cutDim] : cell.high[cutDim]) &&
                (from.run != nullptr || allCoincide(pa, pidx, n, dim))) {
                Inherited &rest = peelsLow ? high : low;
                rest.peelDim = cutDim;
                rest.peelsLow = peelsLow;
            }
            return;
        }
        // One side gets them all; progress only if its cell is smaller
        // (written so that a cut that is not a number makes none).
        const bool narrows = lowCount == n ? cutVal < cell.high[cutDim] : cutVal > cell.low[cutDim];
        if (narrows) {
            CoincidentRun *run = from.run;
            if (run == nullptr) {
                if (!allCoincide(pa, pidx, n, dim)) return;
                fresh.start(dim);
                run = &fresh;
            }
            low.run = high.run = run;  // the whole set goes on, or it is exhausted
            if (run->narrow(cutDim)) return;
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
                    ZELsplitProc splitter, int depth, const Inherited &from) {
    if (n <= bsp) return makeLeaf(pidx, n);
    return splitCell(pa, pidx, n, dim, cell, splitter, depth, from,
                     [&](ZELidxArray part, int count, ZELorthRect &childCell, int childDepth, const Inherited &inh) {
                         return buildKd(pa, part, count, dim, bsp, childCell, splitter, childDepth, inh);
                     });
}

}  // namespace
}  // namespace zel_build

ZELkd_node *rkd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter) {
    return zel_build::buildKd(pa, pidx, n, dim, bsp, cell, splitter, 0, zel_build::Inherited());
}
