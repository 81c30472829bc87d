// Recursive kd-tree construction and the cutting step it shares with the
// bd-tree.

#include "kdtree/build_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "work/part_runner.h"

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
             int &cutDim, ZELcoord &cutVal, int &lowCount, const ExtentsFlow *flow) {
    // Unknown unless the midpoint rules' own cut below learns them.
    if (flow != nullptr) flow->low.known = flow->high.known = false;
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
        if (flow != nullptr)
            applySplit(splitter, run, cell, n, dim, cutDim, cutVal, lowCount, *flow);
        else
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
    if (flow != nullptr) flow->low.known = flow->high.known = false;
    applySplit(kd_split, run, cell, n, dim, cutDim, cutVal, lowCount);
}

template void cutCell(const IndirectRun &, const ZELorthRect &, int, int, int, ZELsplitProc, const Inherited &,
                      CoincidentRun &, Inherited &, Inherited &, int &, ZELcoord &, int &, const ExtentsFlow *);
template void cutCell(const CompactRun &, const ZELorthRect &, int, int, int, ZELsplitProc, const Inherited &,
                      CoincidentRun &, Inherited &, Inherited &, int &, ZELcoord &, int &, const ExtentsFlow *);

zel_pool::NodeBlocks *ownBlocksFor(int n, int bsp) {
    return n / bsp >= zel_pool::kOwnBlocksFrom ? new zel_pool::NodeBlocks : nullptr;
}

ZELkd_node *makeLeaf(ZELidxArray pidx, int n) {
    if (n == 0) return KD_TRIVIAL;
    return new ZELkd_leaf(n, pidx);
}

namespace {

// extents: the cell's (see splitCell), or null when the run's points may
// hold a NaN or -0.0.
template <class Run>
ZELkd_node *buildKd(const Run &run, int n, int dim, int bsp, ZELorthRect &cell, ZELsplitProc splitter, int depth,
                    const Inherited &from, const CellExtents *extents, BuildThreads *threads) {
    if (n <= bsp) return makeLeaf(run.idx, n);
    if (threads != nullptr) threads->cutting(n);
    return splitCell(
        run, n, dim, cell, splitter, depth, from, threads,
        [&](const Run &part, int count, ZELorthRect &childCell, int childDepth, const Inherited &inh,
            const CellExtents *childExtents) {
            return buildKd(part, count, dim, bsp, childCell, splitter, childDepth, inh, childExtents, threads);
        },
        extents);
}

}  // namespace

BuildThreads *threadsFor(const ZELbuildOptions &options) {
    const int threads = zel_threads::resolveThreads(options.threads);
    if (threads < 2 && options.interrupted == nullptr) return nullptr;
    return new BuildThreads(std::max(threads, 1), std::max(options.minPointsPerThread, 1), options);
}

namespace {

// Copies the rows and gathers their extents, noting whether a NaN or -0.0
// was among them: their bits, not their values, since comparisons cannot
// tell -0.0 from 0.0. Dim is a template argument so that the loop over a
// row's coordinates unrolls.
template <int Dim>
bool copyMeasured(ZELpointArray pa, ZELidxArray pidx, int n, ZELcoord *rows, CellExtents &extents) {
    const std::uint64_t negativeZero = std::uint64_t(1) << 63;
    const std::uint64_t infinity = std::uint64_t(0x7ff) << 52;
    ZELcoord low[Dim], high[Dim];
    for (int d = 0; d < Dim; d++) low[d] = high[d] = pa[pidx[0]][d];
    bool unordered = false;
    for (int i = 0; i < n; i++) {
        const ZELcoord *p = pa[pidx[i]];
        ZELcoord *to = rows + static_cast<std::size_t>(i) * Dim;
        for (int d = 0; d < Dim; d++) {
            const ZELcoord v = p[d];
            to[d] = v;
            std::uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            unordered |= bits == negativeZero || (bits & ~negativeZero) > infinity;
            low[d] = v < low[d] ? v : low[d];
            high[d] = v > high[d] ? v : high[d];
        }
    }
    for (int d = 0; d < Dim; d++) {
        extents.low[d] = low[d];
        extents.high[d] = high[d];
    }
    return !unordered;
}

template <int Dim>
bool copyMeasuredUpTo(int dim, ZELpointArray pa, ZELidxArray pidx, int n, ZELcoord *rows, CellExtents &extents) {
    if (dim == Dim) return copyMeasured<Dim>(pa, pidx, n, rows, extents);
    return copyMeasuredUpTo<Dim - 1>(dim, pa, pidx, n, rows, extents);
}

template <>
bool copyMeasuredUpTo<0>(int, ZELpointArray, ZELidxArray, int, ZELcoord *, CellExtents &) {
    return false;
}

}  // namespace

namespace {

// Rows per part of a copy shared out on threads: a few hundred kilobytes
// each, many more parts than threads.
const int kCopyRowsPerPart = 1 << 14;

// The copy of rows [from, to) of pidx into rows (row i at i * dim), with
// their extents into extents when wanted (see compactCopy).
void copyPart(ZELpointArray pa, ZELidxArray pidx, int from, int to, int dim, ZELcoord *rows,
              CellExtents *extents) {
    const std::size_t width = static_cast<std::size_t>(dim);
    ZELcoord *at = rows + static_cast<std::size_t>(from) * width;
    if (extents != nullptr) {
        extents->known = copyMeasuredUpTo<kKnownExtentDims>(dim, pa, pidx + from, to - from, at, *extents);
        return;
    }
    for (int i = from; i < to; i++) std::copy_n(pa[pidx[i]], width, at + static_cast<std::size_t>(i - from) * width);
}

}  // namespace

CoordRows compactCopy(ZELpointArray pa, ZELidxArray pidx, int n, int dim, CellExtents *extents, int threads) {
    const std::size_t width = static_cast<std::size_t>(dim);
    CoordRows rows(static_cast<std::size_t>(n) * width);
    const bool measured = extents != nullptr && n >= 1 && dim <= kKnownExtentDims;
    const int parts = (n + kCopyRowsPerPart - 1) / kCopyRowsPerPart;
    std::vector<CellExtents> partExtents(measured ? static_cast<std::size_t>(std::max(parts, 0)) : 0);
    auto copy = [&](int part) {
        const int from = part * kCopyRowsPerPart;
        const int to = std::min(n, from + kCopyRowsPerPart);
        copyPart(pa, pidx, from, to, dim, rows.data(), measured ? &partExtents[static_cast<std::size_t>(part)] : nullptr);
    };
    // The threads' parts write fresh memory, so its pages are also
    // faulted in on many cores at once.
    zel_work::runRepeatableParts(parts, threads, copy);
    if (!measured) return rows;
    // The parts' extents joined: minima and maxima in any order are the
    // same values when no coordinate is a NaN or -0.0, and extents are
    // known only then.
    CellExtents &all = *extents;
    all = partExtents[0];
    for (std::size_t p = 1; p < partExtents.size() && all.known; p++) {
        const CellExtents &e = partExtents[p];
        all.known = e.known;
        for (int d = 0; d < dim; d++) {
            all.low[d] = std::min(all.low[d], e.low[d]);
            all.high[d] = std::max(all.high[d], e.high[d]);
        }
    }
    return rows;
}

template <class Run>
ZELkd_node *buildRoot(const Run &run, int n, ZELorthRect &cell, const Recursion &r, const CellExtents *extents) {
    if (r.bd) return buildBdRoot(run, n, cell, r);
    return buildKd(run, n, r.dim, r.bucketSize, cell, r.splitter, 0, Inherited(), extents, r.threads);
}

template ZELkd_node *buildRoot(const IndirectRun &, int, ZELorthRect &, const Recursion &, const CellExtents *);
template ZELkd_node *buildRoot(const CompactRun &, int, ZELorthRect &, const Recursion &, const CellExtents *);

ZELkd_node *buildOver(ZELpointArray pa, ZELidxArray pidx, int n, ZELorthRect &cell, const Recursion &r,
                      bool streamed) {
    if (!streamed) return buildRoot(IndirectRun{pa, pidx}, n, cell, r);
    CellExtents extents;
    CoordRows rows = compactCopy(pa, pidx, n, r.dim, &extents);
    return buildRoot(CompactRun{rows.data(), r.dim, pidx}, n, cell, r, extents.known ? &extents : nullptr);
}

CoordRows buildInto(ZELkd_tree &tree, const BuildRequest &request) {
    const int n = tree.pointCount;
    const int dim = tree.dim;
    // The rule is looked up first only to know whether the build streams;
    // an illegal one is still refused once the box exists.
    ZELsplitProc splitter = splitProcFor(request.split);
    const bool streamed = splitter != nullptr && streams(splitter, n, tree.bucketSize);
    CoordRows rows;
    CellExtents extents;
    if (streamed) rows = compactCopy(tree.points, tree.indices, n, dim, &extents, request.options.threads);
    ZELorthRect bounds(dim);
    if (streamed && extents.known) {
        std::copy_n(extents.low, dim, bounds.low);
        std::copy_n(extents.high, dim, bounds.high);
    } else {
        zelEnclRect(tree.points, tree.indices, n, dim, bounds);
    }
    tree.boxLow = zelCopyPt(dim, bounds.low);
    tree.boxHigh = zelCopyPt(dim, bounds.high);
    if (splitter == nullptr) zelError("Illegal splitting method", ERR_FATAL);

    // The copy and the box are a tenth of a large build, before the
    // recursion's first paced check: a stop that came meanwhile lands here.
    if (request.options.interrupted != nullptr && request.options.interrupted(request.options.data))
        throw ZELbuildInterrupted();
    std::unique_ptr<BuildThreads> threads(threadsFor(request.options));
    Recursion r;
    r.dim = dim;
    r.bucketSize = tree.bucketSize;
    r.splitter = splitter;
    r.bd = request.bd;
    r.shrink = request.shrink;
    r.threads = threads.get();
    tree.ownBlocks = ownBlocksFor(n, tree.bucketSize);
    {
        const zel_pool::CuttingInto cutting(tree.ownBlocks);
        tree.root = streamed ? buildRoot(CompactRun{rows.data(), dim, tree.indices}, n, bounds, r,
                                         extents.known ? &extents : nullptr)
                             : buildRoot(IndirectRun{tree.points, tree.indices}, n, bounds, r);
    }
    tree.builtRoot = tree.root;
    return rows;
}

ZELkd_tree *skeletonOf(bool bd, ZELpointArray pa, int n, int dim, int bucketSize, int threads) {
    // Made over no points, then given the index array of n: the array is
    // written here in parts on the threads, so that its pages are faulted
    // in on many cores at once (a bd-tree is only ever made over its
    // points, and takes it the same way).
    checkTreeSizes(n, dim, bucketSize);
    std::unique_ptr<ZELkd_tree> tree(bd ? new ZELbd_tree(pa, 0, dim, bucketSize) : new ZELkd_tree(0, dim, bucketSize));
    tree->points = pa;
    std::unique_ptr<ZELidx[]> indices(new ZELidx[n > 0 ? n : 0]);
    const int parts = (n + kCopyRowsPerPart - 1) / kCopyRowsPerPart;
    zel_work::runRepeatableParts(parts, threads, [&](int part) {
        const int last = std::min(n, (part + 1) * kCopyRowsPerPart);
        for (int i = part * kCopyRowsPerPart; i < last; i++) indices[i] = i;
    });
    delete[] tree->indices;
    tree->indices = indices.release();
    tree->pointCount = n;
    return tree.release();
}

}  // namespace zel_build

ZELkd_node *rkd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter) {
    zel_build::Recursion r;
    r.dim = dim;
    r.bucketSize = bsp;
    r.splitter = splitter;
    return zel_build::buildOver(pa, pidx, n, cell, r, zel_build::streams(splitter, n, bsp));
}
