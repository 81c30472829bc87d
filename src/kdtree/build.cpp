// Recursive kd-tree construction and the cutting step it shares with the
// bd-tree.

#include "kdtree/build_internal.h"

#include <algorithm>
#include <cstddef>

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

template <class Run>
void cutCell(const Run &run, const ZELorthRect &cell, int n, int dim, int depth, ZELsplitProc splitter, const Inherited &from, CoincidentRun &fresh, Inherited &low, Inherited &high,
             int &cutDim, ZELcoord &cutVal, int &lowCount) {
    // low and high come default (nothing inherited): points in general
    // position pay for no more than this test.
    if (from.run != nullptr && from.run->exhausted()) low.run = high.run = from.run;
    if (depth < ZEL_MAX_RULE_DEPTH && from.peelDim >= 0) {
        // The rule's peel, without its passes over the points: the extreme
        // it cuts at is the first point's coordinate (its scans start
        // there), and its plane split moves no entry of equal values.
        cutDim = from.peelDim;
        cutVal = run.at(0, cutDim);
        lowCount = from.peelsLow ? 1 : n - 1;
        Inherited &rest = from.peelsLow ? high : low;
        rest.peelDim = cutDim;
        rest.peelsLow = from.peelsLow;
        return;
    }
    if (depth < ZEL_MAX_RULE_DEPTH) {
        applySplit(splitter, run, cell, n, dim, cutDim, cutVal, lowCount);
        // Both sides get points: fewer on each. Points in general position
        // leave here after one comparison or two.
        if (lowCount > 0 && lowCount < n) {
            // With four points or more, a side of one coincident point is
            // the sliding fair rule's peel (its median keeps n / 2). When
            // the rest keeps the cell, every cut below repeats it.
            const bool peelsLow = lowCount == 1;
            if (splitter == sl_fair_split && n >= 4 && (peelsLow || lowCount == n - 1) &&
                cutVal == (peelsLow ? cell.low[cutDim] : cell.high[cutDim]) &&
                (from.run != nullptr || allCoincide(run, n, dim))) {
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
            CoincidentRun *counted = from.run;
            if (counted == nullptr) {
                if (!allCoincide(run, n, dim)) return;
                fresh.start(dim);
                counted = &fresh;
            }
            low.run = high.run = counted;  // the whole set goes on, or it is exhausted
            if (counted->narrow(cutDim)) return;
        }
    }
    applySplit(kd_split, run, cell, n, dim, cutDim, cutVal, lowCount);
}

template void cutCell(const IndirectRun &, const ZELorthRect &, int, int, int, ZELsplitProc, const Inherited &,
                      CoincidentRun &, Inherited &, Inherited &, int &, ZELcoord &, int &);
template void cutCell(const CompactRun &, const ZELorthRect &, int, int, int, ZELsplitProc, const Inherited &,
                      CoincidentRun &, Inherited &, Inherited &, int &, ZELcoord &, int &);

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

template <class Run>
ZELkd_node *buildKd(const Run &run, int n, int dim, int bsp, ZELorthRect &cell, ZELsplitProc splitter, int depth,
                    const Inherited &from, BuildThreads *threads) {
    if (n <= bsp) return makeLeaf(run.idx, n);
    if (threads != nullptr) threads->cutting(n);
    return splitCell(run, n, dim, cell, splitter, depth, from, threads,
                     [&](const Run &part, int count, ZELorthRect &childCell, int childDepth, const Inherited &inh) {
                         return buildKd(part, count, dim, bsp, childCell, splitter, childDepth, inh, threads);
                     });
}

}  // namespace

BuildThreads *threadsFor(const ZELbuildOptions &options) {
    int threads = options.threads;
    if (threads <= 0) threads = static_cast<int>(std::thread::hardware_concurrency());
    if (threads < 2 && options.interrupted == nullptr) return nullptr;
    return new BuildThreads(std::max(threads, 1), std::max(options.minPointsPerThread, 1), options);
}

std::vector<ZELcoord> compactCopy(ZELpointArray pa, ZELidxArray pidx, int n, int dim) {
    const std::size_t width = static_cast<std::size_t>(dim);
    std::vector<ZELcoord> rows(static_cast<std::size_t>(n) * width);
    for (int i = 0; i < n; i++) std::copy_n(pa[pidx[i]], width, &rows[static_cast<std::size_t>(i) * width]);
    return rows;
}

namespace {
thread_local KeptRows *waitingKeeper = nullptr;
}

KeptRows::KeptRows(std::vector<ZELcoord> &rows) : rows_(rows), outer_(waitingKeeper) { waitingKeeper = this; }

KeptRows::~KeptRows() {
    if (waitingKeeper == this) waitingKeeper = outer_;
}

void KeptRows::offer(std::vector<ZELcoord> &rows) {
    KeptRows *keeper = waitingKeeper;
    if (keeper == nullptr) return;
    keeper->rows_.swap(rows);
    keeper->kept_ = true;
    waitingKeeper = keeper->outer_;  // one build's rows per keeper
}

}  // namespace zel_build

ZELkd_node *zel_build::buildKdTree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                                   ZELsplitProc splitter, bool streamed, BuildThreads *threads) {
    if (!streamed) return buildKd(IndirectRun{pa, pidx}, n, dim, bsp, cell, splitter, 0, Inherited(), threads);
    std::vector<ZELcoord> rows = compactCopy(pa, pidx, n, dim);
    ZELkd_node *root = buildKd(CompactRun{rows.data(), dim, pidx}, n, dim, bsp, cell, splitter, 0, Inherited(), threads);
    KeptRows::offer(rows);
    return root;
}

ZELkd_node *rkd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter) {
    return zel_build::buildKdTree(pa, pidx, n, dim, bsp, cell, splitter, zel_build::streams(splitter, n, bsp));
}
