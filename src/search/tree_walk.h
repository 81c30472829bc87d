// Internal to the library: the one walk of a tree's node objects under
// every search, templated on the order (depth-first or best-first), the
// metric's policy (search/metric.h) and the result set
// (search/result_sets.h). The k-nearest and the radius searches, in every
// metric, with the sorted list or the large-k heap, are this walk; the
// nodes' own search steps (zel_search, zel_pri_search and the radius
// steps) forward into it.
//
// Depth-first, a split node searches its near child with the cell's
// distance, then its far child while that child's distance, enlarged by
// the error factor, is worth it (the result set says); a shrinking node
// searches the nearer of its inner box and the rest first (the inner one
// on equal distances). Best-first, the walk descends from a cell to one
// leaf, queueing the far side of every node on the way, and the queue loop
// continues with the nearest queued cell while it is worth it. In the
// depth-first k-nearest searches, a far cell that the larger of its
// parent's distance and the query's offset along the cut already puts out
// of reach is passed over before its own distance is taken, in the metrics
// where that distance costs more than the test (Minkowski's powers:
// zel_scan::farBeyond).
//
// The walk steps into the library's own leaves, split and shrinking nodes
// by their exact type: with one point per leaf a search makes a call per
// node, and an indirect call whose target flips between kinds is the
// costlier part of a step. Any other node (a class derived elsewhere,
// which may override its steps) is handled in one place, foreign(): in L2,
// on a context its virtual steps take, it takes its own step; otherwise
// the fatal report.
//
// All the state a search changes lives in the caller's context (the visit
// count, the queue) and behind its result set (the list, the count, the
// points found), so that a node step called back from a foreign node's own
// step continues the same search.

#ifndef VELTHARIX_TREE_WALK_H
#define VELTHARIX_TREE_WALK_H

#include <type_traits>
#include <typeinfo>

#include "search/metric.h"
#include "search/result_sets.h"
#include "search/search_internal.h"
#include "veltharix.h"

namespace zel_walk {

struct DepthFirst {};
struct BestFirst {};

// A foreign node's own step, where there is one for the search: the L2
// searches on the public contexts, with the result set those contexts name
// (the node steps measure L2 and read their state from the context). False
// for any other search: another metric, or a list the node steps do not
// know.
template <class Order, class Context, class Results, class Metric>
inline bool foreignStep(Order, ZELkd_node *node, Context &ctx, ZELdist boxDist, const Results &, const Metric &) {
    constexpr bool depthFirst = std::is_same<Order, DepthFirst>::value;
    constexpr bool sortedList = std::is_same<Results, zel_results::Nearest<ZELminKList>>::value;
    if constexpr (!std::is_same<Metric, zel_metric::L2>::value) {
        return false;
    } else if constexpr (std::is_same<Context, ZELrsSearchContext>::value) {
        if constexpr (depthFirst)
            node->zel_radius_search(ctx, boxDist);
        else
            node->zel_radius_pri_search(ctx, boxDist);
        return true;
    } else if constexpr (sortedList && depthFirst && std::is_same<Context, ZELkdSearchContext>::value) {
        node->zel_search(ctx, boxDist);
        return true;
    } else if constexpr (sortedList && !depthFirst && std::is_same<Context, ZELprSearchContext>::value) {
        node->zel_pri_search(ctx, boxDist);
        return true;
    } else {
        return false;
    }
}

template <class Order, class Metric, class Results, class Context>
class Walk {
public:
    Walk(Context &ctx, const Results &res, const Metric &m) : ctx_(ctx), res_(res), m_(m) {}

    // Starts at the root, whose cell is at rootDist.
    void fromRoot(ZELkd_node *root, ZELdist rootDist) {
        if (Results::kPrunesEveryChild && !worth(rootDist)) return;
        if constexpr (std::is_same<Order, DepthFirst>::value) {
            step(root, rootDist);
        } else {
            ctx_.boxPQ->push(rootDist, root);
            run();
        }
    }

    // The best-first loop: the nearest queued cell, down to one leaf, until
    // the queue is empty, the visit limit is reached, the result set is
    // full or the nearest cell left is beyond its bound.
    void run() {
        ZELboxQueue &pq = *ctx_.boxPQ;
        while (pq.count != 0) {
            if (ctx_.maxPtsVisited != 0 && ctx_.ptsVisited >= ctx_.maxPtsVisited) break;
            if (res_.full()) break;
            ZELdist key;
            ZELkd_node *node;
            pq.popMin(key, node);
            if (res_.beyond(key * ctx_.maxErr)) break;
            descend(node, key);
        }
    }

    // The node steps: depth-first, the whole subtree; best-first, the far
    // side queued and the walk on down the near side to one leaf.
    void split(const ZELkd_split &s, ZELdist boxDist) {
        if constexpr (std::is_same<Order, DepthFirst>::value)
            splitSubtree(s, boxDist);
        else
            descend(splitDown(s, boxDist), boxDist);
    }

    void shrink(const ZELbd_shrink &s, ZELdist boxDist) {
        if constexpr (std::is_same<Order, DepthFirst>::value) {
            shrinkSubtree(s, boxDist);
        } else {
            ZELkd_node *const next = shrinkDown(s, boxDist);
            descend(next, boxDist);
        }
    }

    // A leaf's bucket against the result set; all its points count as
    // visited (none once the set is full).
    __attribute__((always_inline)) void leaf(const ZELkd_leaf &l) {
        if (res_.full()) return;
        const int n = l.pointCount;
        if (ctx_.pts != nullptr)
            zel_scan::scanInline<false>(res_, zel_scan::ScanQuery::of(ctx_), n,
                                      zel_scan::BucketPoints{l.bucket, ctx_.pts}, res_.worst(), m_);
        else
            zel_scan::scanInline<false>(res_, zel_scan::ScanQuery::of(ctx_), n,
                                      zel_scan::BucketRows{l.bucket, ctx_.pointRows, ctx_.dim}, res_.worst(), m_);
        ctx_.ptsVisited += n;
    }

private:
    // Whether a cell at cellDist may hold a point for the result set.
    bool worth(ZELdist cellDist) const { return res_.worth(cellDist * ctx_.maxErr); }

    // Whether a depth-first step stops before it starts: the set is full,
    // or the visit limit is passed.
    bool stopped() const {
        return res_.full() || (ctx_.maxPtsVisited != 0 && ctx_.ptsVisited > ctx_.maxPtsVisited);
    }

    // A split's children for the query, the near one and the far one, and
    // what the far cell's distance grows from: the query's offset from the
    // cut and from the cell's extent along it (0 within).
    struct Sides {
        ZELkd_node *nearChild, *farChild;
        ZELcoord cutDiff, boxDiff;
    };
    __attribute__((always_inline)) Sides sides(const ZELkd_split &s) const {
        const ZELcoord qc = ctx_.q[s.cutDim];
        const ZELcoord cutDiff = qc - s.cutVal;
        // Chosen by selection rather than by two branches of code, so that
        // the side, which is as good as random, costs no mispredicted jump.
        const bool low = cutDiff < 0;
        const ZELcoord outside = low ? s.lowBound - qc : qc - s.highBound;
        const ZELcoord boxDiff = outside < 0 ? 0 : outside;
        return Sides{low ? s.lowChild : s.highChild, low ? s.highChild : s.lowChild, cutDiff, boxDiff};
    }

    // The far child is tested after the near subtree, against the bound
    // that subtree left. The k-nearest searches first take the metric's
    // cheap test (zel_scan::farBeyond), and grow the far cell's distance
    // only for a cell it leaves in reach; the radius searches decide on
    // the grown distance alone. In a bd-tree the two need not agree: below
    // a shrinking node's inner box, the cell's distance may not hold the
    // share of the offset that the growth takes off (the inner box's
    // distance leaves out the planes it shares with the cell), and the
    // grown distance may then come out below the test's; each search keeps
    // the cells, and so the visits, it has always had.
    void splitSubtree(const ZELkd_split &s, ZELdist boxDist) {
        if (stopped()) return;
        const Sides c = sides(s);
        step(c.nearChild, boxDist);
        if (!Results::kPrunesEveryChild &&
            zel_scan::farBeyond(m_, boxDist, c.cutDiff, [this](ZELdist d) { return worth(d); }))
            return;
        const ZELdist farDist = m_.grow(boxDist, c.cutDiff, c.boxDiff);
        if (worth(farDist)) step(c.farChild, farDist);
    }

    // The nearer of a shrinking node's inner box and the rest goes first,
    // the inner one on equal distances.
    void shrinkSubtree(const ZELbd_shrink &s, ZELdist boxDist) {
        if (stopped()) return;
        const ZELdist innerDist = zel_scan::innerDistance(s.bounds, s.boundCount, ctx_.q, m_);
        const bool innerFirst = innerDist <= boxDist;
        ZELkd_node *const first = innerFirst ? s.inChild : s.outChild;
        ZELkd_node *const second = innerFirst ? s.outChild : s.inChild;
        const ZELdist firstDist = innerFirst ? innerDist : boxDist;
        const ZELdist secondDist = innerFirst ? boxDist : innerDist;
        if (!Results::kPrunesEveryChild || worth(firstDist)) step(first, firstDist);
        if (!Results::kPrunesEveryChild || worth(secondDist)) step(second, secondDist);
    }

    __attribute__((always_inline)) void step(ZELkd_node *node, ZELdist boxDist) {
        const std::type_info &kind = typeid(*node);
        if (&kind == &typeid(ZELkd_leaf))
            leaf(*static_cast<const ZELkd_leaf *>(node));
        else if (&kind == &typeid(ZELkd_split))
            splitSubtree(*static_cast<const ZELkd_split *>(node), boxDist);
        else if (&kind == &typeid(ZELbd_shrink))
            shrinkSubtree(*static_cast<const ZELbd_shrink *>(node), boxDist);
        else
            foreign(node, boxDist);
    }

    // Queues the far child (the bound never grows, so a cell beyond it now
    // stays beyond it) and gives the near one, entered also when it is
    // KD_TRIVIAL.
    ZELkd_node *splitDown(const ZELkd_split &s, ZELdist boxDist) {
        const Sides c = sides(s);
        const ZELdist farDist = m_.grow(boxDist, c.cutDiff, c.boxDiff);
        if (c.farChild != KD_TRIVIAL && (!Results::kPrunesEveryChild || worth(farDist)))
            ctx_.boxPQ->push(farDist, c.farChild);
        return c.nearChild;
    }

    // Queues the farther of the inner box and the rest and gives the nearer,
    // boxDist becoming its distance.
    ZELkd_node *shrinkDown(const ZELbd_shrink &s, ZELdist &boxDist) {
        const ZELdist innerDist = zel_scan::innerDistance(s.bounds, s.boundCount, ctx_.q, m_);
        const bool innerFirst = innerDist <= boxDist;
        ZELkd_node *const queued = innerFirst ? s.outChild : s.inChild;
        const ZELdist queuedDist = innerFirst ? boxDist : innerDist;
        if (queued != KD_TRIVIAL && (!Results::kPrunesEveryChild || worth(queuedDist)))
            ctx_.boxPQ->push(queuedDist, queued);
        if (innerFirst) boxDist = innerDist;
        return innerFirst ? s.inChild : s.outChild;
    }

    void descend(ZELkd_node *node, ZELdist boxDist) {
        for (;;) {
            const std::type_info &kind = typeid(*node);
            if (&kind == &typeid(ZELkd_leaf)) {
                leaf(*static_cast<const ZELkd_leaf *>(node));
                return;
            }
            if (&kind == &typeid(ZELkd_split))
                node = splitDown(*static_cast<const ZELkd_split *>(node), boxDist);
            else if (&kind == &typeid(ZELbd_shrink))
                node = shrinkDown(*static_cast<const ZELbd_shrink *>(node), boxDist);
            else
                return foreign(node, boxDist);
        }
    }

    void foreign(ZELkd_node *node, ZELdist boxDist) {
        if (!foreignStep(Order(), node, ctx_, boxDist, res_, m_))
            zelError("Search in another metric than L2 met a node of a foreign kind", ERR_FATAL);
    }

    Context &ctx_;
    Results res_;
    const Metric m_;
};

template <class Order, class Metric, class Results, class Context>
inline Walk<Order, Metric, Results, Context> walkOf(Order, Context &ctx, const Results &res, const Metric &m) {
    return Walk<Order, Metric, Results, Context>(ctx, res, m);
}

// A search from the tree's root on a context readied for the query
// (zel_scan::startQuery); the best-first one empties ctx.boxPQ first.
template <class Order, class Metric, class Results, class Context>
inline void search(Order order, const ZELkd_tree &tree, Context &ctx, const Results &res, const Metric &m) {
    if constexpr (std::is_same<Order, BestFirst>::value) ctx.boxPQ->clear();
    if (tree.root == nullptr) return;
    walkOf(order, ctx, res, m).fromRoot(tree.root, zel_scan::rootDistance(tree, ctx.q, m));
}

// The k nearest of q into nnIdx and dd (unfilled: NO_INDEX and ctx.maxDist),
// on a caller's context (its list, and its queue best-first) and in the
// metric of m: what the tree's context searches give.
template <class Order, class Context, class Metric>
inline void knnSearch(Order order, const ZELkd_tree &tree, Context &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
                      ZELdistArray dd, double eps, const Metric &m) {
    zel_scan::startQuery(ctx, tree, q, eps, m);
    search(order, tree, ctx, zel_results::Nearest<ZELminKList>(*ctx.pointMK, ctx.maxDist), m);
    zel_scan::writeResults(*ctx.pointMK, k, nnIdx, dd, ctx.maxDist);
}

}  // namespace zel_walk

#endif
