// The standard search with the heap list: the one walk (search/tree_walk.h)
// with the heap for its result set.

#include "search/large_k_search.h"

#include <algorithm>

#include "search/search_internal.h"
#include "search/tree_walk.h"

namespace zel_largek {

// Sorting leaves the smallest pair at the front, where bound() and insert() expect the largest, so
// the list needs clear() before it takes another query. Only the first count entries are sorted,
// since those beyond may be left from earlier queries. With k = 4 and distances 9, 4, 9 inserted,
// dd becomes 4, 9, 9, unfilled, the earlier 9 first.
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

// One node of another kind anywhere below makes the whole subtree false.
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

}  // namespace

// A tree without a root is refused, which leaves KnnPlan with the sorted list.
bool searchable(const ZELkd_tree &tree) { return tree.root != nullptr && libraryNodes(tree.root); }

template <class Metric>
bool search(const ZELkd_tree &tree, ZELkdSearchContext &ctx, HeapKList &heap, ZELpoint q, int k, ZELidxArray nnIdx,
            ZELdistArray dd, double eps, const Metric &m) {
    zel_scan::startQuery(ctx, tree, q, eps, m);
    heap.clear();
    zel_walk::search(zel_walk::DepthFirst(), tree, ctx, zel_results::Nearest<HeapKList>(heap, ctx.maxDist), m);
    // Checked before writeSorted, because a NaN key breaks the strict ordering std::sort relies
    // on; nnIdx and dd are not written by the heap then.
    if (heap.sawNaN) return false;
    heap.writeSorted(k, nnIdx, dd, ctx.maxDist);
    return true;
}

// The template's body is visible only here, so a further metric policy needs its own line below to
// link.
#define VELTHARIX_HEAP_SEARCH(Metric)                                                                           \
    template bool search(const ZELkd_tree &, ZELkdSearchContext &, HeapKList &, ZELpoint, int, ZELidxArray,     \
                         ZELdistArray, double, const Metric &);
VELTHARIX_HEAP_SEARCH(zel_metric::L2)
VELTHARIX_HEAP_SEARCH(zel_metric::L1)
VELTHARIX_HEAP_SEARCH(zel_metric::Linf)
VELTHARIX_HEAP_SEARCH(zel_metric::Lp)
#undef VELTHARIX_HEAP_SEARCH

}  // namespace zel_largek
