// Packing a kd-tree's nodes into one array (see packed_tree.h).

#include "search/packed_tree.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <typeinfo>

#include "geometry/point_view.h"
#include "search/result_sets.h"

namespace zel_packed {

namespace {

bool sameBits(ZELcoord a, ZELcoord b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool PackedTree::pays(const ZELkd_tree &tree, long long queries) {
    // In fewer dimensions a search visits a few dozen nodes, which the
    // searches of nearby queries share: they stay in cache, and the walk
    // is no faster than the node objects' steps (measured on uniform points
    // in 2 to 6 dimensions, 10^5 and 10^6 of them). From 8 dimensions on a
    // search visits thousands of nodes and points spread over the tree,
    // and the smaller nodes and direct point addresses save a quarter of
    // the time.
    if (tree.root == nullptr || tree.dim < kPackedDims) return false;
    // Packing reads every node once (about two per bucket), at about the
    // cost of a node step.
    const long long nodes = 2LL * tree.pointCount / (tree.bucketSize > 0 ? tree.bucketSize : 1) + 1;
    return queries * 32 >= nodes;
}

namespace {

// What the packing needs of a leaf: its count and its run's first position
// in the index array (any position for an empty leaf); false when its
// bucket is not a run of the index array.
bool leafRun(const ZELkd_tree &tree, const ZELkd_leaf &leaf, long long &first, long long &count) {
    count = leaf.pointCount;
    first = 0;
    if (count < 0) return false;
    if (count == 0) return true;
    const std::uintptr_t from = reinterpret_cast<std::uintptr_t>(tree.indices);
    const std::uintptr_t where = reinterpret_cast<std::uintptr_t>(leaf.bucket);
    if (where < from || (where - from) % sizeof(ZELidx) != 0) return false;
    first = static_cast<long long>((where - from) / sizeof(ZELidx));
    return first + count <= tree.pointCount;
}

const ZELkd_leaf *asLeaf(const ZELkd_node *node) {
    return node != nullptr && typeid(*node) == typeid(ZELkd_leaf) ? static_cast<const ZELkd_leaf *>(node) : nullptr;
}

}  // namespace

std::unique_ptr<PackedTree> PackedTree::make(const ZELkd_tree &tree) {
    if (tree.root == nullptr || tree.boxLow == nullptr || tree.boxHigh == nullptr || tree.indices == nullptr ||
        !zel_geom::hasPoints(tree) || tree.dim < 1 || tree.dim > 0xffff || tree.pointCount < 1)
        return nullptr;
    try {
        std::unique_ptr<PackedTree> packed(new PackedTree);
        packed->tree_ = &tree;
        std::vector<Node> &nodes = packed->nodes_;
        nodes.reserve(static_cast<std::size_t>(tree.pointCount / (tree.bucketSize > 0 ? tree.bucketSize : 1) + 1));
        const std::size_t dim = static_cast<std::size_t>(tree.dim);
        // The cell of the node being packed: the tree's box, narrowed along
        // the way down. A depth-first walk with an explicit stack (a tree
        // made by hand may be deep); each entry undoes its narrowing once
        // its subtree is packed.
        std::vector<ZELcoord> low(tree.boxLow, tree.boxLow + dim);
        std::vector<ZELcoord> high(tree.boxHigh, tree.boxHigh + dim);
        struct Frame {
            const ZELkd_node *node;
            int parent;      // the split whose link is this node's index, or -1
            int dim;         // the extent it narrows, or -1
            ZELcoord value;  // that extent's value inside it
            bool highEnd;    // it narrows the high end (a low child)
            bool entered;
            ZELcoord saved;
            int depth;  // the splits above it
        };
        std::vector<Frame> stack;
        stack.push_back({tree.root, -1, -1, 0, false, false, 0, 0});
        while (!stack.empty()) {
            Frame &f = stack.back();
            if (f.entered) {
                if (f.dim >= 0) (f.highEnd ? high : low)[static_cast<std::size_t>(f.dim)] = f.saved;
                stack.pop_back();
                continue;
            }
            f.entered = true;
            if (f.dim >= 0) {
                ZELcoord &extent = (f.highEnd ? high : low)[static_cast<std::size_t>(f.dim)];
                f.saved = extent;
                extent = f.value;
            }
            if (nodes.size() >= static_cast<std::size_t>(std::numeric_limits<int>::max())) return nullptr;
            const int at = static_cast<int>(nodes.size());
            if (f.parent >= 0) nodes[static_cast<std::size_t>(f.parent)].link = at;
            const ZELkd_node *node = f.node;
            if (node == nullptr) return nullptr;
            const std::type_info &kind = typeid(*node);
            if (&kind == &typeid(ZELkd_leaf)) {
                long long first, count;
                if (!leafRun(tree, *static_cast<const ZELkd_leaf *>(node), first, count)) return nullptr;
                Node record;
                record.count = count;
                record.word = kLeafRecord;
                record.link = static_cast<std::int32_t>(first);
                nodes.push_back(record);
                continue;
            }
            if (&kind != &typeid(ZELkd_split)) return nullptr;
            const ZELkd_split *split = static_cast<const ZELkd_split *>(node);
            const int cd = split->cutDim;
            if (cd < 0 || cd >= tree.dim) return nullptr;
            const std::size_t d = static_cast<std::size_t>(cd);
            if (!sameBits(split->lowBound, low[d]) || !sameBits(split->highBound, high[d])) return nullptr;
            // The walk's shortcut on the near side needs every cut inside
            // its cell (so also no NaN).
            if (!(low[d] <= split->cutVal && split->cutVal <= high[d])) return nullptr;

            // Which children are leaves kept here: any small one on the low
            // side, one on the high side when its run follows the low
            // leaf's (an empty leaf's run is anywhere).
            long long lowFirst = 0, lowCount = 0, highFirst = 0, highCount = 0;
            const ZELkd_leaf *lowLeaf = asLeaf(split->lowChild), *highLeaf = asLeaf(split->highChild);
            bool keepLow = lowLeaf != nullptr && leafRun(tree, *lowLeaf, lowFirst, lowCount) && lowCount <= kInlineLeaf;
            bool keepHigh =
                highLeaf != nullptr && leafRun(tree, *highLeaf, highFirst, highCount) && highCount <= kInlineLeaf;
            if (keepLow && keepHigh) {
                if (lowCount == 0) lowFirst = highFirst;
                if (highCount != 0 && highFirst != lowFirst + lowCount) keepHigh = false;
            }
            Node record;
            record.cutVal = split->cutVal;
            record.word = static_cast<std::uint32_t>(cd) | (keepLow ? static_cast<std::uint32_t>(lowCount + 1) << 16 : 0u) |
                          (keepHigh ? static_cast<std::uint32_t>(highCount + 1) << 24 : 0u);
            record.link = static_cast<std::int32_t>(keepLow ? lowFirst : keepHigh ? highFirst : -1);
            nodes.push_back(record);
            const int depth = f.depth + 1;
            if (depth > packed->depth_) packed->depth_ = depth;
            // The low child's subtree comes right after its parent, then
            // the high child's; f may move with the pushes.
            const ZELkd_node *lowChild = split->lowChild, *highChild = split->highChild;
            const ZELcoord cut = split->cutVal;
            if (!keepHigh) stack.push_back({highChild, keepLow ? -1 : at, cd, cut, false, false, 0, depth});
            if (!keepLow) stack.push_back({lowChild, -1, cd, cut, true, false, 0, depth});
        }

        // The drivers' renumbered trees: identity index array, points one
        // after the other.
        const long long pointCount = tree.pointCount;
        const zel_geom::PointView points = zel_geom::pointsOf(tree);
        const ZELcoord *base = points[0];
        bool contiguous = base != nullptr;
        for (long long i = 0; i < pointCount && contiguous; i++)
            contiguous = tree.indices[i] == i && points[i] == base + i * static_cast<long long>(dim);
        if (contiguous) packed->base_ = base;
        return packed;
    } catch (const std::bad_alloc &) {
        return nullptr;  // the node objects' search needs no more memory
    }
}

template <class List, class Metric>
void PackedTree::search(ZELkdSearchContext &ctx, List &list, ZELpoint q, double eps, Scratch &scratch,
                        const Metric &m) const {
    const ZELkd_tree &tree = *tree_;
    const int dim = tree.dim;
    zel_scan::startQuery(ctx, tree, q, eps, m);
    list.clear();
    scratch.cell_.resize(2 * static_cast<std::size_t>(dim));
    // Each split on the path down leaves at most one step pending.
    scratch.pending_.resize(static_cast<std::size_t>(depth_) + 1);
    ZELcoord *low = scratch.cell_.data(), *high = low + dim;
    for (int d = 0; d < dim; d++) {
        low[d] = tree.boxLow[d];
        high[d] = tree.boxHigh[d];
    }
    const ZELdist boxDist = zel_scan::rootDistance(tree, q, m);
    if (base_ != nullptr)
        walk<true>(ctx, list, low, high, scratch.pending_.data(), boxDist, m);
    else
        walk<false>(ctx, list, low, high, scratch.pending_.data(), boxDist, m);
}

// The depth-first split step of the one walk (search/tree_walk.h), taken in a loop
// rather than by recursion: a split's far child waits among the pending
// steps while its near child's subtree is searched, and is taken or
// dropped when the walk comes back to it, with the bound the near subtree
// left; every step is taken in the recursion's order.
//
// The cell's extent along the cut, which the far child's distance needs,
// is read from low and high: they are narrowed for a far child that is a
// node, and restored once its subtree is done. The near side is not
// narrowed: the query lies on the near side of the cut, so below the near
// child every cut that bounds the cell on that side lies between the query
// and the extent held, and the cell's distance to the query is 0 along it
// either way (every cut lies in its cell: the packing checks it).
//
// What the walk reads of the context is read once, and what it changes
// there (the list aside) is kept here until it is done: the list's
// insertions may alias the context for all the compiler knows. Only the
// walk's scans change the list, so the bound it sets is kept here as well.
template <bool Contiguous, class List, class Metric>
void PackedTree::walk(ZELkdSearchContext &ctx, List &list, ZELcoord *const low, ZELcoord *const high, Pending *const pending,
                      ZELdist boxDist, const Metric &m) const {
    zel_results::Nearest<List> res(list, ctx.maxDist);
    const zel_scan::ScanQuery sq = zel_scan::ScanQuery::of(ctx);
    const ZELcoord *const q = sq.q;
    const double maxErr = ctx.maxErr;
    // No search visits more than every point: no limit is the largest one.
    const int maxVisited = ctx.maxPtsVisited != 0 ? ctx.maxPtsVisited : std::numeric_limits<int>::max();
    const ZELpointArray pts = ctx.pts;
    const ZELcoord *const rows = ctx.pointRows;
    const ZELidx *const indices = tree_->indices;
    ZELdist bound = res.worst();
    int visited = ctx.ptsVisited;
    // A run of count points from position first, against the list, summed
    // four coordinates a step (the walk serves kPackedDims dimensions and
    // more). Inlined at each of its four calls: a shared copy would keep
    // the bound and the count in memory.
    auto scan = [&](int first, int count) __attribute__((always_inline)) {
        if (Contiguous) {
            const ContiguousPoints run{first, base_, sq.dim};
            // One-point leaves (get_NN's) without the loop.
            bound = count == 1 ? zel_scan::scanInto<true>(res, sq, 1, run, bound, m)
                               : zel_scan::scanInto<true>(res, sq, count, run, bound, m);
        } else if (pts != nullptr) {
            const zel_scan::BucketPoints bucket{indices + first, pts};
            bound = zel_scan::scanInto<true>(res, sq, count, bucket, bound, m);
        } else {
            const zel_scan::BucketRows bucket{indices + first, rows, sq.dim};
            bound = zel_scan::scanInto<true>(res, sq, count, bucket, bound, m);
        }
        visited += count;
    };
    const Node *const nodes = nodes_.data();
    Pending *top = pending;  // one past the last pending step
    const Node *node = nodes;
    for (;;) {
        // Down from node, whose cell is at boxDist.
        for (;;) {
            const std::uint32_t word = node->word;
            if (word == kLeafRecord) {
                scan(node->link, static_cast<int>(node->count));
                break;
            }
            if (visited > maxVisited) break;
            const int cd = static_cast<int>(word & 0xffffu);
            const ZELcoord qc = q[cd];
            const ZELcoord cut = node->cutVal;
            const ZELcoord cutDiff = qc - cut;
            // The side is as good as random: the children are picked by
            // selection rather than by jumps that would mostly be
            // mispredicted.
            const bool isLow = cutDiff < 0;
            // The far child's side of the cell, whose extent along the cut
            // is the bound the query may lie outside of (the high child's is
            // the low end).
            ZELcoord *const farExtent = (isLow ? low : high) + cd;
            const ZELcoord farBound = *farExtent;
            const ZELcoord outside = isLow ? farBound - qc : qc - farBound;
            const ZELcoord boxDiff = outside < 0 ? 0 : outside;
            const ZELdist newDist = m.grow(boxDist, cutDiff, boxDiff);

            // Each child: a run of points (leaf = its count + 1, from first)
            // or a node (leaf = 0).
            const int lowLeaf = static_cast<int>((word >> 16) & 0xffu);
            const int highLeaf = static_cast<int>(word >> 24);
            const int link = node->link;
            const int highFirst = link + (lowLeaf != 0 ? lowLeaf - 1 : 0);
            const Node *const highNode = lowLeaf != 0 ? node + 1 : nodes + link;
            const int nearLeaf = isLow ? lowLeaf : highLeaf;
            const int farLeaf = isLow ? highLeaf : lowLeaf;
            const int farFirst = isLow ? highFirst : link;
            const Node *const farNode = isLow ? highNode : node + 1;
            if (nearLeaf == 0) {
                // The far child is read once the near subtree is done; asked
                // for now, it has that long to arrive from memory.
                if (farLeaf != 0) {
                    if (Contiguous) __builtin_prefetch(base_ + static_cast<std::ptrdiff_t>(farFirst) * sq.dim);
                } else
                    __builtin_prefetch(farNode);
                *top++ = Pending{farNode, newDist, farExtent, cut, farFirst, farLeaf - 1};
                node = isLow ? node + 1 : highNode;
                continue;
            }
            scan(isLow ? link : highFirst, nearLeaf - 1);
            if (!(newDist * maxErr < bound)) break;
            if (farLeaf != 0) {
                scan(farFirst, farLeaf - 1);
                break;
            }
            *farExtent = cut;
            *top++ = Pending{nullptr, 0, farExtent, farBound, 0, 0};
            node = farNode;
            boxDist = newDist;
        }
        // Back up to the next far child to search.
        for (;;) {
            if (top == pending) {
                ctx.ptsVisited = visited;
                return;
            }
            Pending &p = top[-1];
            if (p.node == nullptr) {
                *p.extent = p.value;
                --top;
                continue;
            }
            if (!(p.dist * maxErr < bound)) {
                --top;
                continue;
            }
            if (p.count >= 0) {
                --top;
                scan(p.first, p.count);
                continue;
            }
            // Into the far node, its cell narrowed to the cut until its
            // subtree is done.
            node = p.node;
            boxDist = p.dist;
            const ZELcoord outsideBound = *p.extent;
            *p.extent = p.value;
            p.node = nullptr;
            p.value = outsideBound;
            break;
        }
    }
}

#define VELTHARIX_PACKED_SEARCH(Metric)                                                                         \
    template void PackedTree::search(ZELkdSearchContext &, ZELminKList &, ZELpoint, double, PackedTree::Scratch &, \
                                     const Metric &) const;                                                     \
    template void PackedTree::search(ZELkdSearchContext &, zel_largek::HeapKList &, ZELpoint, double,            \
                                     PackedTree::Scratch &, const Metric &) const;
VELTHARIX_PACKED_SEARCH(zel_metric::L2)
VELTHARIX_PACKED_SEARCH(zel_metric::L1)
VELTHARIX_PACKED_SEARCH(zel_metric::Linf)
VELTHARIX_PACKED_SEARCH(zel_metric::Lp)
#undef VELTHARIX_PACKED_SEARCH

}  // namespace zel_packed
