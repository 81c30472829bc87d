// The searches in another metric than L2 (see metric_search.h): one walk
// per search, on the policy of the metric, stepping into the library's own
// node kinds by their type.

#include "search/metric_search.h"

#include <type_traits>
#include <utility>

#include "search/radius_internal.h"

namespace zel_msearch {

namespace {

using zel_scan::NodeKind;

// Shared by the four walks below, which choose a step by the node's kind and have none for a class
// from elsewhere.
void foreignNode() { zelError("Search in another metric than L2 met a node of a foreign kind", ERR_FATAL); }

// Holds nothing but the policy; all that changes during a query lives in the context passed along,
// so the methods are const and one Walk serves a whole search. Each step takes a node and the
// powered distance from the query to that node's cell, never a rooted one.
template <class Metric>
class Walk {
public:
    explicit Walk(const Metric &m) : m_(m) {}

    // The standard k-nearest step, on the sorted list's context or the
    // heap's.
    template <class Context>
    void knn(ZELkd_node *node, Context &ctx, ZELdist boxDist) const {
        // A member template cannot be passed as a plain function, so this lambda carries the
        // recursion: the shared split and shrinking steps call it for a child and land in knn
        // again with the same policy.
        auto child = [this](ZELkd_node *c, Context &cx, ZELdist d) { knn(c, cx, d); };
        switch (zel_scan::kindOf(node)) {
            case NodeKind::Leaf: {
                const ZELkd_leaf *leaf = static_cast<const ZELkd_leaf *>(node);
                zel_scan::scanBucket(ctx, leaf->bucket, leaf->pointCount, m_);
                return;
            }
            case NodeKind::Split:
                zel_scan::splitStep(*static_cast<const ZELkd_split *>(node), ctx, boxDist, child, m_);
                return;
            case NodeKind::Shrink:
                zel_scan::shrinkStep(*static_cast<const ZELbd_shrink *>(node), ctx, boxDist, child, m_);
                return;
            case NodeKind::Other: foreignNode(); return;
        }
    }

    // The priority step: the far cell queued, the near one entered.
    void priority(ZELkd_node *node, ZELprSearchContext &ctx, ZELdist boxDist) const {
        switch (zel_scan::kindOf(node)) {
            case NodeKind::Leaf: {
                const ZELkd_leaf *leaf = static_cast<const ZELkd_leaf *>(node);
                zel_scan::scanBucket(ctx, leaf->bucket, leaf->pointCount, m_);
                return;
            }
            case NodeKind::Split: {
                const ZELkd_split &s = *static_cast<const ZELkd_split *>(node);
                ZELkd_node *nearChild, *farChild;
                ZELdist farDist;
                sides(s, ctx.q, boxDist, nearChild, farChild, farDist);
                // The far cell is queued without a test against the bound, which prioritySearch
                // makes when the cell is popped and the bound may have tightened. A trivial child
                // stays out because the queue is promised room only for pointCount cells.
                if (farChild != KD_TRIVIAL) ctx.boxPQ->push(farDist, farChild);
                // The near child keeps its parent's distance: the query is on its side of the cut,
                // so the point of the parent cell nearest to the query lies in it.
                priority(nearChild, ctx, boxDist);
                return;
            }
            case NodeKind::Shrink: {
                const ZELbd_shrink &s = *static_cast<const ZELbd_shrink *>(node);
                const ZELdist innerDist = zel_scan::innerDistance(s.bounds, s.boundCount, ctx.q, m_);
                // The nearer of the two parts is entered at once and the other queued under its
                // own distance; a tie goes to the inner box. The outer part is keyed by the whole
                // cell's distance, which is still a lower bound for its points.
                if (innerDist <= boxDist) {
                    if (s.outChild != KD_TRIVIAL) ctx.boxPQ->push(boxDist, s.outChild);
                    priority(s.inChild, ctx, innerDist);
                } else {
                    if (s.inChild != KD_TRIVIAL) ctx.boxPQ->push(innerDist, s.inChild);
                    priority(s.outChild, ctx, boxDist);
                }
                return;
            }
            case NodeKind::Other: foreignNode(); return;
        }
    }

    // The standard radius step: a child only while its distance is within
    // the bound (the shrinking node's radius step says why).
    void radius(ZELkd_node *node, ZELrsSearchContext &ctx, ZELdist boxDist) const {
        switch (zel_scan::kindOf(node)) {
            case NodeKind::Leaf: {
                const ZELkd_leaf *leaf = static_cast<const ZELkd_leaf *>(node);
                zel_radius::scanBucket(ctx, leaf->bucket, leaf->pointCount, m_);
                return;
            }
            case NodeKind::Split: {
                if (zel_radius::finished(ctx)) return;
                ZELkd_node *nearChild, *farChild;
                ZELdist farDist;
                sides(*static_cast<const ZELkd_split *>(node), ctx.q, boxDist, nearChild, farChild, farDist);
                // No test is needed here: the near child is at boxDist, which passed
                // worthSearching before this node was entered. The far child is tested only after
                // this call returns, so that the test sees the context as the near subtree left
                // it.
                radius(nearChild, ctx, boxDist);
                if (zel_radius::worthSearching(ctx, farDist)) radius(farChild, ctx, farDist);
                return;
            }
            case NodeKind::Shrink: {
                if (zel_radius::finished(ctx)) return;
                const ZELbd_shrink &s = *static_cast<const ZELbd_shrink *>(node);
                const ZELdist innerDist = zel_scan::innerDistance(s.bounds, s.boundCount, ctx.q, m_);
                ZELkd_node *first = s.inChild, *second = s.outChild;
                ZELdist firstDist = innerDist, secondDist = boxDist;
                // Node and distance are swapped together, so each child is still tested and
                // entered with its own distance. With innerDist 5 and boxDist 3 the outer child
                // goes first at 3, then the inner one at 5.
                if (innerDist > boxDist) {
                    std::swap(first, second);
                    std::swap(firstDist, secondDist);
                }
                if (zel_radius::worthSearching(ctx, firstDist)) radius(first, ctx, firstDist);
                if (zel_radius::worthSearching(ctx, secondDist)) radius(second, ctx, secondDist);
                return;
            }
            case NodeKind::Other: foreignNode(); return;
        }
    }

    // The best-first radius step.
    void radiusPriority(ZELkd_node *node, ZELrsSearchContext &ctx, ZELdist boxDist) const {
        switch (zel_scan::kindOf(node)) {
            case NodeKind::Leaf: {
                const ZELkd_leaf *leaf = static_cast<const ZELkd_leaf *>(node);
                zel_radius::scanBucket(ctx, leaf->bucket, leaf->pointCount, m_);
                return;
            }
            case NodeKind::Split: {
                ZELkd_node *nearChild, *farChild;
                ZELdist farDist;
                sides(*static_cast<const ZELkd_split *>(node), ctx.q, boxDist, nearChild, farChild, farDist);
                // Unlike the k-nearest priority step, this one tests the far cell before queueing
                // it, so a cell already out of reach takes no slot.
                if (farChild != KD_TRIVIAL && zel_radius::worthSearching(ctx, farDist))
                    ctx.boxPQ->push(farDist, farChild);
                radiusPriority(nearChild, ctx, boxDist);
                return;
            }
            case NodeKind::Shrink: {
                const ZELbd_shrink &s = *static_cast<const ZELbd_shrink *>(node);
                const ZELdist innerDist = zel_scan::innerDistance(s.bounds, s.boundCount, ctx.q, m_);
                // The part entered directly is not tested, only the one that would be queued.
                if (innerDist <= boxDist) {
                    if (s.outChild != KD_TRIVIAL && zel_radius::worthSearching(ctx, boxDist))
                        ctx.boxPQ->push(boxDist, s.outChild);
                    radiusPriority(s.inChild, ctx, innerDist);
                } else {
                    if (s.inChild != KD_TRIVIAL && zel_radius::worthSearching(ctx, innerDist))
                        ctx.boxPQ->push(innerDist, s.inChild);
                    radiusPriority(s.outChild, ctx, boxDist);
                }
                return;
            }
            case NodeKind::Other: foreignNode(); return;
        }
    }

private:
    // A split's near and far child for q, and the far cell's distance.
    void sides(const ZELkd_split &s, const ZELcoord *q, ZELdist boxDist, ZELkd_node *&nearChild,
               ZELkd_node *&farChild, ZELdist &farDist) const {
        const ZELcoord qc = q[s.cutDim];
        const ZELcoord cutDiff = qc - s.cutVal;
        ZELcoord boxDiff;
        // A query exactly on the cut has cutDiff 0 and takes the high child as its near side.
        if (cutDiff < 0) {
            nearChild = s.lowChild;
            farChild = s.highChild;
            boxDiff = s.lowBound - qc;
        } else {
            nearChild = s.highChild;
            farChild = s.lowChild;
            boxDiff = qc - s.highBound;
        }
        // A negative value means the query is not outside the cell on the near side, so there is
        // no old offset to take back out; grow needs boxDiff >= 0. For a cell from 0 to 10 cut at
        // 4 and a query at 3, boxDiff is -3 and becomes 0, and L2 gives 1 - 0 + 0 = 1. Unclamped
        // it would give 1 - 9 = -8, no distance at all.
        if (boxDiff < 0) boxDiff = 0;
        // For a query at -2 and the same cut at 4 in a cell from 0 to 10, cutDiff is -6 and
        // boxDiff 2. If boxDist comes from this axis alone, L1 gives (6 - 2) + 2 = 6 and L2 gives
        // (36 - 4) + 4 = 36.
        farDist = m_.grow(boxDist, cutDiff, boxDiff);
    }

    const Metric m_;
};

}  // namespace

// The factor applies to powered distances, so it depends on the metric: eps 0.5 gives 1.5 in L1
// and Linf, 2.25 in L2 and 3.375 in Lp with p = 3.
double errorFactor(const ZELmetric &metric, double eps) {
    return zel_metric::withMetric(metric, [eps](const auto &m) { return m.errorFactor(eps); });
}

void knnSearch(const ZELkd_tree &tree, ZELkdSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
               ZELdistArray dd, double eps) {
    // The policy is chosen once per query, and the whole walk is then compiled for it. The lambda
    // gets m as a const reference, so decay_t strips that to name the Walk's type.
    zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        zel_scan::startQuery(ctx, tree, q, eps, m);
        if (tree.root != nullptr) Walk<std::decay_t<decltype(m)>>(m).knn(tree.root, ctx, zel_scan::rootDistance(tree, q, m));
    });
    // Outside the root test, so a tree without a root still has its results written.
    zel_scan::writeResults(*ctx.pointMK, k, nnIdx, dd, ctx.maxDist);
}

// The metric is an argument of its own because the heap's context has no field for it. The root is
// used without a null test, so the tree must not be empty.
bool heapSearch(const ZELkd_tree &tree, const ZELmetric &metric, zel_largek::Context &ctx, ZELpoint q, int k,
                ZELidxArray nnIdx, ZELdistArray dd, double eps) {
    zel_metric::withMetric(metric, [&](const auto &m) {
        zel_scan::startQuery(ctx, tree, q, eps, m);
        Walk<std::decay_t<decltype(m)>>(m).knn(tree.root, ctx, zel_scan::rootDistance(tree, q, m));
    });
    // On false the output arrays are untouched, and the caller has to answer the query with the
    // sorted list.
    if (ctx.pointMK->sawNaN) return false;
    ctx.pointMK->writeSorted(k, nnIdx, dd, ctx.maxDist);
    return true;
}

void prioritySearch(const ZELkd_tree &tree, ZELprSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
                    ZELdistArray dd, double eps) {
    zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        zel_scan::startQuery(ctx, tree, q, eps, m);
        ZELboxQueue &pq = *ctx.boxPQ;
        pq.clear();
        // Leaves only the lambda; the results are still written below.
        if (tree.root == nullptr) return;
        const Walk<std::decay_t<decltype(m)>> walk(m);
        pq.push(zel_scan::rootDistance(tree, q, m), tree.root);
        while (pq.count != 0) {
            // Tested between cells only, so the descent that crosses the limit still finishes its
            // leaf and the count may end above it. A limit of 0 means none.
            if (ctx.maxPtsVisited != 0 && ctx.ptsVisited >= ctx.maxPtsVisited) break;
            ZELdist key;
            ZELkd_node *node;
            pq.popMin(key, node);
            // popMin gives the smallest key, so once this cell is too far every cell still queued
            // is too, and the search can end rather than skip. With L2 and eps 0.5, a key of 4
            // against a bound of 9 stops it, as 4 * 2.25 = 9.
            if (key * ctx.maxErr >= zel_scan::kthBound(ctx)) break;
            walk.priority(node, ctx, key);
        }
    });
    zel_scan::writeResults(*ctx.pointMK, k, nnIdx, dd, ctx.maxDist);
}

// Neither startQuery nor the writing of results happens here: the caller has readied ctx, and what
// the walk finds stays there. Testing the root first sets up what radius relies on, that a node is
// entered only at a distance that passed.
void radiusWalk(const ZELkd_tree &tree, ZELrsSearchContext &ctx) {
    zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        const ZELdist rootDist = zel_scan::rootDistance(tree, ctx.q, m);
        if (zel_radius::worthSearching(ctx, rootDist)) Walk<std::decay_t<decltype(m)>>(m).radius(tree.root, ctx, rootDist);
    });
}

void radiusPriorityWalk(const ZELkd_tree &tree, ZELrsSearchContext &ctx) {
    zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        const Walk<std::decay_t<decltype(m)>> walk(m);
        const ZELdist rootDist = zel_scan::rootDistance(tree, ctx.q, m);
        if (zel_radius::worthSearching(ctx, rootDist)) ctx.boxPQ->push(rootDist, tree.root);
        // Each queued cell comes back through this callback with the key it was pushed under,
        // which serves as its boxDist; the step may push more cells while the queue is being
        // drained.
        zel_radius::drainQueue(ctx, [&](ZELkd_node *node, ZELdist key) { walk.radiusPriority(node, ctx, key); });
    });
}

}  // namespace zel_msearch
