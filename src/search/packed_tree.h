// Internal to the library: a kd-tree's nodes laid out again for the
// drivers that run many standard searches against one tree.
//
// With one point per leaf a tree has two nodes per point, each a separate
// object of 24 or 56 bytes reached through a pointer, and a leaf's point
// is three reads away (bucket, index, row pointer). In many dimensions a
// search visits thousands of nodes and points spread over the tree and
// spends most of its time waiting for them to arrive from memory (see
// pays() for where that starts). Here every split is 16 bytes
// in one array, in pre-order, and a leaf of up to kInlineLeaf points is
// part of its parent: a split's first child that is not such a leaf
// follows it, the other is found by index, and a leaf child is its run of
// the index array, found by position (runs of sibling leaves lie side by
// side). A split keeps only its cut: the cell's extent along the cut
// dimension, which the node object stores, is what the walk itself tracks
// from the tree's box down (the packing checks that the two agree bit for
// bit and that every cut lies in its cell, and does not pack a tree where
// they do not). When the index array
// is the identity and the points lie one after the other (the drivers'
// renumbered trees), the walk finds a point's coordinates without reading
// either.
//
// The walk takes the steps of the node objects' own search in the same
// order with the same arithmetic: the same points are visited, the same
// candidates kept in the same order, and the visit count and its limit are
// the same. Only trees of the library's own split nodes and leaves are
// packed; anything else keeps the node objects' search.

#ifndef VELTHARIX_PACKED_TREE_H
#define VELTHARIX_PACKED_TREE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "search/large_k_search.h"
#include "search/search_internal.h"
#include "veltharix.h"

namespace zel_packed {

class PackedTree {
public:
    // The packed copy of tree, or null where it cannot be made (node kinds
    // the walk does not know, stored extents that are not the cell's, a
    // bucket outside the index array, memory).
    static std::unique_ptr<PackedTree> make(const ZELkd_tree &tree);

    // Whether packing pays for a job of `queries` searches against tree:
    // in kPackedDims dimensions or more, and for enough queries (the
    // packing reads every node once).
    static bool pays(const ZELkd_tree &tree, long long queries);
    static const int kPackedDims = 8;

    // What tree.zelkSearch(ctx, q, k, nnIdx, dd, eps) gives for the
    // context (ZELkdSearchContext, or a context of the same fields with a
    // list of its own kind), visit count included; the results are left in
    // ctx.pointMK, which has capacity k. cell is the caller's scratch,
    // reused across searches. 1 <= k <= the tree's pointCount.
    template <class Context>
    void search(Context &ctx, ZELpoint q, double eps, std::vector<ZELcoord> &cell) const;

private:
    // A leaf of at most this many points is kept in its parent split.
    static const int kInlineLeaf = 254;
    // word of a leaf record (a leaf that is the root, or too large to keep
    // in its parent): its count in count, its first position in link.
    static const std::uint32_t kLeafRecord = 0xffffffffu;

    // A split: the cut (cutVal), and in word its dimension (the low 16
    // bits) and for each child whether it is a leaf kept here, as its
    // point count + 1 (bits 16-23 the low child, 24-31 the high; 0: a node
    // of its own). link is the low leaf's position when the low child is
    // a kept leaf (a kept high leaf then follows its run), else the high
    // leaf's position when that is kept, else the high child's index. A
    // child that is a node of its own is the next record when it is the
    // only one, the low child's next record and the high child's link when
    // both are.
    struct Node {
        union {
            ZELcoord cutVal;
            long long count;  // leaf records
        };
        std::uint32_t word;
        std::int32_t link;
    };

    // The points of a bucket when the index array is the identity and
    // point i lies at base + i * dim.
    struct ContiguousPoints {
        int first;
        const ZELcoord *base;
        int dim;

        ZELidx index(int i) const { return first + i; }
        const ZELcoord *coords(ZELidx idx) const { return base + static_cast<std::ptrdiff_t>(idx) * dim; }
    };

    template <bool Contiguous, class Context>
    void scan(Context &ctx, int first, int count) const {
        if (Contiguous)
            zel_scan::scanPoints(ctx, count, ContiguousPoints{first, base_, ctx.dim});
        else
            zel_scan::scanBucket(ctx, tree_->indices + first, count);
    }

    // What one search's walk reads besides the nodes.
    template <class Context>
    struct Walk {
        const PackedTree &tree;
        Context &ctx;
        ZELcoord *low, *high;  // the cell (see walk)
    };

    // A run of count points from position first, against the list.
    template <bool Contiguous, class Context>
    static void scan(const Walk<Context> &w, int first, int count) {
        if (Contiguous)
            zel_scan::scanPoints(w.ctx, count, ContiguousPoints{first, w.tree.base_, w.ctx.dim});
        else
            zel_scan::scanBucket(w.ctx, w.tree.tree_->indices + first, count);
    }

    template <bool Contiguous, class Context>
    static void walk(const Walk<Context> &w, const Node *node, ZELdist boxDist);

    std::vector<Node> nodes_;
    const ZELkd_tree *tree_ = nullptr;
    const ZELcoord *base_ = nullptr;  // point 0's coordinates, when contiguous
};

template <class Context>
void PackedTree::search(Context &ctx, ZELpoint q, double eps, std::vector<ZELcoord> &cell) const {
    const ZELkd_tree &tree = *tree_;
    const int dim = tree.dim;
    ctx.q = q;
    ctx.dim = dim;
    ctx.pts = tree.points;
    ctx.maxErr = (1 + eps) * (1 + eps);
    ctx.ptsVisited = 0;
    ctx.pointMK->clear();
    cell.resize(2 * static_cast<std::size_t>(dim));
    ZELcoord *low = cell.data(), *high = low + dim;
    for (int d = 0; d < dim; d++) {
        low[d] = tree.boxLow[d];
        high[d] = tree.boxHigh[d];
    }
    const ZELdist boxDist = zelBoxDistance(q, tree.boxLow, tree.boxHigh, dim);
    const Walk<Context> w{*this, ctx, low, high};
    if (base_ != nullptr)
        walk<true>(w, nodes_.data(), boxDist);
    else
        walk<false>(w, nodes_.data(), boxDist);
}

// The split step of the node objects (zel_scan::splitStep). The cell's
// extent along the cut, which the far child's distance needs, is read from
// low and high: they are narrowed for a far child that is a node, and
// restored after it. The near side is not narrowed: the query lies on the
// near side of the cut, so below the near child every cut that bounds the
// cell on that side lies between the query and the extent held, and the
// cell's distance to the query is 0 along it either way (every cut lies in
// its cell: the packing checks it). What the far child needs is read again
// from the node after the near one: little is kept across the call.
template <bool Contiguous, class Context>
void PackedTree::walk(const Walk<Context> &w, const Node *node, ZELdist boxDist) {
    Context &ctx = w.ctx;
    const std::uint32_t word = node->word;
    if (word == kLeafRecord) {
        scan<Contiguous>(w, node->link, static_cast<int>(node->count));
        return;
    }
    if (ctx.maxPtsVisited != 0 && ctx.ptsVisited > ctx.maxPtsVisited) return;
    const int cd = static_cast<int>(word & 0xffffu);
    const ZELcoord qc = ctx.q[cd];
    const ZELcoord cutDiff = qc - node->cutVal;
    // The side is as good as random: the children are picked by selection
    // rather than by jumps that would mostly be mispredicted.
    const bool isLow = cutDiff < 0;
    // The far child's side of the cell, whose extent along the cut is the
    // bound the query may lie outside of (the high child's is the low end).
    ZELcoord *const farExtent = isLow ? w.low : w.high;
    const ZELcoord farBound = farExtent[cd];
    const ZELcoord outside = isLow ? farBound - qc : qc - farBound;
    const ZELcoord boxDiff = outside < 0 ? 0 : outside;
    const ZELdist newDist = (cutDiff * cutDiff - boxDiff * boxDiff) + boxDist;

    // Each child: a run of points (leaf = its count + 1, from first) or a
    // node (leaf = 0).
    const int lowLeaf = static_cast<int>((word >> 16) & 0xffu);
    const int highLeaf = static_cast<int>(word >> 24);
    const int link = node->link;
    const int highFirst = link + (lowLeaf != 0 ? lowLeaf - 1 : 0);
    const Node *const highNode = lowLeaf != 0 ? node + 1 : w.tree.nodes_.data() + link;
    const int nearLeaf = isLow ? lowLeaf : highLeaf;
    if (nearLeaf != 0)
        scan<Contiguous>(w, isLow ? link : highFirst, nearLeaf - 1);
    else
        walk<Contiguous>(w, isLow ? node + 1 : highNode, boxDist);
    using zel_scan::kthBound;  // or the bound of the context's own kind of list
    if (!(newDist * ctx.maxErr < kthBound(*ctx.pointMK, ctx.maxDist))) return;
    const int farLeaf = isLow ? highLeaf : lowLeaf;
    if (farLeaf != 0) {
        scan<Contiguous>(w, isLow ? highFirst : link, farLeaf - 1);
        return;
    }
    farExtent[cd] = node->cutVal;
    walk<Contiguous>(w, isLow ? highNode : node + 1, newDist);
    farExtent[cd] = farBound;
}

// tree.zelkSearch(ctx, q, k, nnIdx, dd, eps) on the packed copy.
inline void knnSearch(const PackedTree &packed, ZELkdSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
                      ZELdistArray dd, double eps, std::vector<ZELcoord> &cell) {
    packed.search(ctx, q, eps, cell);
    zel_scan::writeResults(*ctx.pointMK, k, nnIdx, dd, ctx.maxDist);
}

// zel_largek::search(tree, ctx, q, k, nnIdx, dd, eps) on the packed copy.
inline bool heapSearch(const PackedTree &packed, zel_largek::Context &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
                       ZELdistArray dd, double eps, std::vector<ZELcoord> &cell) {
    packed.search(ctx, q, eps, cell);
    if (ctx.pointMK->sawNaN) return false;
    ctx.pointMK->writeSorted(k, nnIdx, dd, ctx.maxDist);
    return true;
}

}  // namespace zel_packed

#endif
