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

    class Scratch;

    // What tree.zelkSearch(ctx, q, k, nnIdx, dd, eps) gives for the
    // context, visit count included, with list (of capacity k) in
    // ctx.pointMK's place: the results are left there. scratch is the
    // caller's, reused across searches. 1 <= k <= the tree's pointCount.
    // Made for the sorted list and the large-k heap (zel_largek::HeapKList),
    // in each metric's policy (search/metric.h; the search in that metric).
    template <class List, class Metric = zel_metric::L2>
    void search(ZELkdSearchContext &ctx, List &list, ZELpoint q, double eps, Scratch &scratch,
                const Metric &m = Metric()) const;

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

    // A step the walk has still to take once the subtree it is in is done.
    // While node is set, a split's far child waits here: the node, or when
    // count >= 0 the run of count points from first, searched if its
    // distance dist, enlarged by the error factor, is still below the k-th
    // best; value is the cut that narrows *extent inside the far node. Once
    // the far node is entered (node null), value is the extent to set back
    // when its subtree is done.
    struct Pending {
        const Node *node;
        ZELdist dist;
        ZELcoord *extent;
        ZELcoord value;
        int first, count;
    };

    template <bool Contiguous, class List, class Metric>
    void walk(ZELkdSearchContext &ctx, List &list, ZELcoord *low, ZELcoord *high, Pending *pending, ZELdist boxDist,
              const Metric &m) const;

    std::vector<Node> nodes_;
    int depth_ = 0;  // the most splits on a path from the root
    const ZELkd_tree *tree_ = nullptr;
    const ZELcoord *base_ = nullptr;  // point 0's coordinates, when contiguous
};

// A search's cell and its pending steps, kept from search to search.
class PackedTree::Scratch {
    friend class PackedTree;
    std::vector<ZELcoord> cell_;
    std::vector<Pending> pending_;
};

// tree.zelkSearch(ctx, q, k, nnIdx, dd, eps) on the packed copy, in the
// metric of the policy m.
template <class Metric = zel_metric::L2>
inline void knnSearch(const PackedTree &packed, ZELkdSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
                      ZELdistArray dd, double eps, PackedTree::Scratch &scratch, const Metric &m = Metric()) {
    packed.search(ctx, *ctx.pointMK, q, eps, scratch, m);
    zel_scan::writeResults(*ctx.pointMK, k, nnIdx, dd, ctx.maxDist);
}

// zel_largek::search(tree, ctx, heap, q, k, nnIdx, dd, eps, m) on the packed
// copy.
template <class Metric = zel_metric::L2>
inline bool heapSearch(const PackedTree &packed, ZELkdSearchContext &ctx, zel_largek::HeapKList &heap, ZELpoint q,
                       int k, ZELidxArray nnIdx, ZELdistArray dd, double eps, PackedTree::Scratch &scratch,
                       const Metric &m = Metric()) {
    packed.search(ctx, heap, q, eps, scratch, m);
    if (heap.sawNaN) return false;
    heap.writeSorted(k, nnIdx, dd, ctx.maxDist);
    return true;
}

}  // namespace zel_packed

#endif
