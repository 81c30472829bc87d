// The box-decomposition tree: construction that may shrink a cell to an
// inner box instead of splitting it.

#include "kdtree/build_internal.h"

namespace {

using zel_build::Inherited;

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

template <class Run>
ZELkd_node *zel_build::buildBdRoot(const Run &run, int n, ZELorthRect &cell, const Recursion &r) {
    return buildBd(run, n, r.dim, r.bucketSize, cell, r.splitter, r.shrink, 0, Inherited(), r.threads);
}

template ZELkd_node *zel_build::buildBdRoot(const zel_geom::IndirectRun &, int, ZELorthRect &, const Recursion &);
template ZELkd_node *zel_build::buildBdRoot(const zel_geom::CompactRun &, int, ZELorthRect &, const Recursion &);

ZELkd_node *rbd_tree(ZELpointArray pa, ZELidxArray pidx, int n, int dim, int bsp, ZELorthRect &cell,
                     ZELsplitProc splitter, ZELshrinkRule shrink) {
    zel_build::Recursion r;
    r.dim = dim;
    r.bucketSize = bsp;
    r.splitter = splitter;
    r.bd = true;
    r.shrink = shrink;
    return zel_build::buildOver(pa, pidx, n, cell, r, zel_build::streams(splitter, n, bsp));
}

// Should the build throw (ZELbuildInterrupted, memory, an illegal rule),
// the base's destructor frees the skeleton, the box and the nodes.
ZELbd_tree::ZELbd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split, ZELshrinkRule shrink)
    : ZELbd_tree(pa, n, dd, bs, split, shrink, ZELbuildOptions()) {}

ZELbd_tree::ZELbd_tree(ZELpointArray pa, int n, int dd, int bs, ZELsplitRule split, ZELshrinkRule shrink,
                       const ZELbuildOptions &opt)
    : ZELkd_tree(n, dd, bs) {
    points = pa;
    if (n == 0) return;
    zel_build::BuildRequest request;
    request.split = split;
    request.bd = true;
    request.shrink = shrink;
    request.options = opt;
    zel_build::buildInto(*this, request);
}

ZELbd_tree::~ZELbd_tree() {}

ZELbd_shrink::~ZELbd_shrink() {
    if (inChild != nullptr && inChild != KD_TRIVIAL) delete inChild;
    if (outChild != nullptr && outChild != KD_TRIVIAL) delete outChild;
    delete[] bounds;
}
