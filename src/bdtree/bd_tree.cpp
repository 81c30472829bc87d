// The box-decomposition tree: construction that may shrink a cell to an
// inner box instead of splitting it.

#include <memory>

#include "kdtree/build_internal.h"

namespace {

using zel_build::Inherited;
using zel_build::StreamedPoints;

bool sameBox(const ZELorthRect &a, const ZELorthRect &b, int dim) {
    for (int d = 0; d < dim; d++)
        if (a.low[d] != b.low[d] || a.high[d] != b.high[d]) return false;
    return true;
}

template <class Run>
ZELkd_node *buildBd(const Run &run, int n, int dim, int bsp, ZELorthRect &cell, ZELsplitProc splitter,
                    ZELshrinkRule shrink, int depth, const zel_build::Inherited &from, zel_build::BuildThreads *threads) {
    if (n <= bsp) return zel_build::makeLeaf(run.idx, n);
    if (threads != nullptr) threads->cutting(n);

    // After a peel that kept the cell, every shrinking rule decides what it
    // decided on the parent's set, one point larger in the same cell: a
    // split (the simple rule's box is the points' own, no smaller than the
    // cell; the centroid rule's loop repeats the peel and keeps the cell as
    // its box), and without moving an entry of the run.
    if (depth < ZEL_MAX_RULE_DEPTH && from.peelDim < 0) {
        ZELorthRect inner(dim);
        if (zel_build::chooseDecomp(run, n, dim, cell, splitter, shrink, inner) == CHOICE_SHRINK) {
            int inCount;
            zel_geom::boxSplit(run, n, dim, inner, inCount);
            // A shrink must hand its inner child fewer points or a smaller
            // cell, or the recursion would repeat it forever (coincident
            // points give a degenerate box equal to its own cell).
            const bool progress = inCount > 0 && (inCount < n || !sameBox(inner, cell, dim));
            if (progress) {
                // The inner child keeps what the set inherited (no peel, to
                // be here) when it gets the whole set; parts of a set start
                // afresh unless it is exhausted.
                const zel_build::Inherited part = zel_build::partOf(from);
                ZELkd_node *in = buildBd(run, inCount, dim, bsp, inner, splitter, shrink, depth + 1,
                                         inCount == n ? from : part, threads);
                ZELkd_node *out = zel_build::joined(in, nullptr, [&] {
                    return buildBd(run + inCount, n - inCount, dim, bsp, cell, splitter, shrink, depth + 1, part,
                                   threads);
                });
                int boundCount;
                ZELorthHalfSpace *bounds = nullptr;
                return zel_build::joined(in, out, [&]() -> ZELkd_node * {
                    zelBox2Bnds(inner, cell, dim, boundCount, bounds);
                    ZELbd_shrink *node;
                    try {
                        node = new ZELbd_shrink(boundCount, bounds, in, out);
                    } catch (...) {
                        delete[] bounds;
                        throw;
                    }
                    try {
                        zel_pool::ownedByNodes(bounds);
                    } catch (...) {
                        node->inChild = node->outChild = nullptr;  // joined frees them
                        delete node;
                        throw;
                    }
                    return node;
                });
            }
        }
    }

    return zel_build::splitCell(
        run, n, dim, cell, splitter, depth, from, threads,
        [&](const Run &part, int count, ZELorthRect &childCell, int childDepth, const zel_build::Inherited &inh,
            const zel_build::CellExtents *) {
            return buildBd(part, count, dim, bsp, childCell, splitter, shrink, childDepth, inh, threads);
        });
}

}  // namespace

ZELkd_node *zel_build::buildBdTree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                                   ZELsplitProc splitter, ZELshrinkRule shrink, bool streamed,
                                   BuildThreads *threads) {
    if (!streamed)
        return buildBd(IndirectRun{pa, pidx}, n, dim, bsp, cell, splitter, shrink, 0, Inherited(), threads);
    StreamedPoints copy;
    copy.rows = compactCopy(pa, pidx, n, dim);
    copy.made = true;
    return buildBdTree(copy, pidx, n, dim, bsp, cell, splitter, shrink, threads);
}

ZELkd_node *zel_build::buildBdTree(StreamedPoints &copy, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                                   ZELsplitProc splitter, ZELshrinkRule shrink, BuildThreads *threads) {
    ZELkd_node *root = buildBd(CompactRun{copy.rows.data(), dim, pidx}, n, dim, bsp, cell, splitter, shrink, 0,
                               Inherited(), threads);
    zel_build::KeptRows::offer(copy.rows);
    return root;
}

ZELkd_node *rbd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter, ZELshrinkRule shrink) {
    return zel_build::buildBdTree(pa, pidx, n, dim, bsp, cell, splitter, shrink,
                                  zel_build::streams(splitter, n, bsp));
}

ZELbd_tree::ZELbd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split, ZELshrinkRule shrink)
    : ZELkd_tree(n, dd, bs) {
    points = pa;
    if (n == 0) return;

    ZELorthRect bounds(dd);
    ZELsplitProc splitter = zel_build::boundTree(*this, bounds, split);
    ownBlocks = zel_build::ownBlocksFor(n, bs);
    {
        const zel_pool::CuttingInto cutting(ownBlocks);
        root = rbd_tree(pa, indices, n, dd, bs, bounds, splitter, shrink);
    }
    builtRoot = root;
}

ZELbd_tree::ZELbd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split, ZELshrinkRule shrink,
                       const ZELbuildOptions &opt)
    : ZELkd_tree(n, dd, bs) {
    // Should the build throw (ZELbuildInterrupted, memory, an illegal
    // shrinking rule), the base's destructor frees the skeleton and the box.
    points = pa;
    if (n == 0) return;

    ZELorthRect bounds(dd);
    zel_build::StreamedPoints copy;
    ZELsplitProc splitter = zel_build::boundTree(*this, bounds, split, copy);
    std::unique_ptr<zel_build::BuildThreads> threads(zel_build::threadsFor(opt));
    ownBlocks = zel_build::ownBlocksFor(n, bs);
    {
        const zel_pool::CuttingInto cutting(ownBlocks);
        if (copy.made)
            root = zel_build::buildBdTree(copy, indices, n, dd, bs, bounds, splitter, shrink, threads.get());
        else
            root = zel_build::buildBdTree(pa, indices, n, dd, bs, bounds, splitter, shrink, false, threads.get());
    }
    builtRoot = root;
}

ZELbd_tree::~ZELbd_tree() {}

ZELbd_shrink::~ZELbd_shrink() {
    if (inChild != nullptr && inChild != KD_TRIVIAL) delete inChild;
    if (outChild != nullptr && outChild != KD_TRIVIAL) delete outChild;
    delete[] bounds;
}
