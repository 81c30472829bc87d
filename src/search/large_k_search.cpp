// The standard search with the heap list: the split and shrinking steps of
// the context search, stepping into the library's own node kinds directly.

#include "search/large_k_search.h"

#include <algorithm>

#include "search/search_internal.h"

namespace zel_largek {

// Only the first count slots hold pairs, so only they are sorted. With count 3 and k 5, slots 0 to
// 2 get pairs and slots 3 and 4 get unfilled and NO_INDEX. Ascending order undoes the max-heap:
// heap_[0] is then the smallest key and bound() no longer holds, so the list needs clear() before
// another insert.
void HeapKList::writeSorted(int k, ZELidxArray nnIdx, ZELdistArray dd, ZELdist unfilled) {
    std::sort(heap_.begin(), heap_.begin() + count, [](const Entry &a, const Entry &b) { return before(a, b); });
    for (int i = 0; i < k; i++) {
        dd[i] = i < count ? heap_[i].key : unfilled;
        nnIdx[i] = i < count ? heap_[i].info : NO_INDEX;
    }
}

namespace {

using Kind = zel_scan::NodeKind;
using zel_scan::kindOf;

// Recurses through both children and stops at the first foreign node; a tree that passes has been
// walked in full.
bool libraryNodes(const ZELkd_node *node) {
    switch (kindOf(node)) {
        case Kind::Leaf: return true;
        case Kind::Split: {
            const ZELkd_split *s = static_cast<const ZELkd_split *>(node);
            return libraryNodes(s->lowChild) && libraryNodes(s->highChild);
        }
        case Kind::Shrink: {
            const ZELbd_shrink *s = static_cast<const ZELbd_shrink *>(node);
            return libraryNodes(s->inChild) && libraryNodes(s->outChild);
        }
        case Kind::Other: return false;
    }
    return false;
}

void step(ZELkd_node *node, Context &ctx, ZELdist boxDist) {
    switch (kindOf(node)) {
        case Kind::Leaf: {
            const ZELkd_leaf *leaf = static_cast<const ZELkd_leaf *>(node);
            zel_scan::scanBucket(ctx, leaf->bucket, leaf->pointCount);
            return;
        }
        // step hands itself over as the callback, so the recursion into a child comes back through
        // this switch.
        case Kind::Split: zel_scan::splitStep(*static_cast<const ZELkd_split *>(node), ctx, boxDist, step); return;
        case Kind::Shrink:
            zel_scan::shrinkStep(*static_cast<const ZELbd_shrink *>(node), ctx, boxDist, step);
            return;
        case Kind::Other: return;  // excluded by searchable()
    }
}

}  // namespace

bool searchable(const ZELkd_tree &tree) { return tree.root != nullptr && libraryNodes(tree.root); }

bool search(const ZELkd_tree &tree, Context &ctx, ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd,
            double eps) {
    zel_scan::startQuery(ctx, tree, q, eps);
    step(tree.root, ctx, zelBoxDistance(q, tree.boxLow, tree.boxHigh, tree.dim));
    // Tested before writeSorted: NaN keys break the strict weak ordering std::sort requires. A
    // false return leaves nnIdx and dd unwritten.
    if (ctx.pointMK->sawNaN) return false;
    ctx.pointMK->writeSorted(k, nnIdx, dd, ctx.maxDist);
    return true;
}

}  // namespace zel_largek
