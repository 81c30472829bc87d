// Fixed-radius search: every point within a squared radius of the query,
// depth-first or best-first, keeping all of them, only their count, or the
// nearest few. It walks the tree as the k-nearest searches do, with the
// radius in place of the k-th best while nothing tighter is known, and
// enters a cell whose distance equals the bound, so that the radius is
// inclusive.

#include <algorithm>
#include <climits>
#include <type_traits>

#include "search/radius_search.h"
#include "search/tree_walk.h"

namespace {

// Readies the context for one query; which of the three ways of keeping
// points applies follows from maxCount and whether results are wanted.
void startQuery(ZELrsSearchContext &ctx, const ZELkd_tree &tree, ZELpoint q, ZELdist sqRadius, int maxCount,
                bool countOnly, double maxErr) {
    ctx.q = q;
    ctx.dim = tree.dim;
    ctx.pts = tree.points;
    ctx.pointRows = tree.pointRows;
    ctx.maxErr = maxErr;
    ctx.sqRadius = sqRadius;
    ctx.ptsVisited = 0;
    ctx.count = 0;
    ctx.found.clear();
    ctx.countOnly = countOnly;
    ctx.countLimit = countOnly && maxCount > 0 ? maxCount : INT_MAX;
    ctx.pointMK = nullptr;
    if (!countOnly && maxCount > 0) {
        // A search finds each point once at most, so a list the size of the
        // tree keeps what one of maxCount would: it fills only once every
        // point is found, when no cell is left to search. Sized by maxCount
        // alone, a cap near INT_MAX would overflow the list's size and
        // reserve gigabytes for three points.
        const int capacity = std::min(maxCount, tree.pointCount);
        if (!ctx.ownedList || ctx.ownedList->capacity != capacity) ctx.ownedList.reset(new ZELminKList(capacity));
        ctx.ownedList->clear();
        ctx.pointMK = ctx.ownedList.get();
    }
}

// Sorts the points found by distance, keeping the search's order among
// equal ones. Most answers are short, and an insertion sort neither
// allocates nor costs more than a few compares for them.
void sortFound(std::vector<ZELminKList::Entry> &found) {
    auto nearer = [](const ZELminKList::Entry &a, const ZELminKList::Entry &b) { return a.key < b.key; };
    if (found.size() > 32) {
        std::stable_sort(found.begin(), found.end(), nearer);
        return;
    }
    for (std::size_t i = 1; i < found.size(); i++) {
        const ZELminKList::Entry e = found[i];
        std::size_t j = i;
        for (; j > 0 && nearer(e, found[j - 1]); j--) found[j] = found[j - 1];
        found[j] = e;
    }
}

int finishQuery(ZELrsSearchContext &ctx, ZELradiusResult *out) {
    if (ctx.countOnly) return ctx.count;
    const ZELminKList::Entry *entries;
    int n;
    if (ctx.pointMK != nullptr) {
        entries = ctx.pointMK->entries;
        n = ctx.pointMK->count;
    } else {
        sortFound(ctx.found);
        entries = ctx.found.data();
        n = static_cast<int>(ctx.found.size());
    }
    out->idx.resize(n);
    out->dist.resize(n);
    for (int i = 0; i < n; i++) {
        out->idx[i] = entries[i].info;
        out->dist[i] = entries[i].key;
    }
    return n;
}

// Nothing can be found: a radius below 0 or NaN, or an empty tree.
bool noAnswer(const ZELkd_tree &tree, ZELdist sqRadius, ZELradiusResult *out) {
    if (sqRadius >= 0 && tree.root != nullptr) return false;
    if (out != nullptr) {
        out->idx.clear();
        out->dist.clear();
    }
    return true;
}

using zel_walk::BestFirst;
using zel_walk::DepthFirst;
using zel_walk::walkOf;

}  // namespace

namespace zel_radius {

template <class Order, class Metric>
int search(Order order, const ZELkd_tree &tree, ZELrsSearchContext &ctx, ZELpoint q, ZELdist sqRadius, int maxCount,
           ZELradiusResult *out, double eps, const Metric &m) {
    if (noAnswer(tree, sqRadius, out)) return 0;
    constexpr bool bestFirst = std::is_same<Order, BestFirst>::value;
    if (bestFirst) {
        // The queue holds disjoint unvisited subtrees, none of them empty,
        // so pointCount entries always suffice.
        if (!ctx.ownedQueue || ctx.ownedQueue->capacity < tree.pointCount)
            ctx.ownedQueue.reset(new ZELboxQueue(tree.pointCount));
        ctx.boxPQ = ctx.ownedQueue.get();
    }
    startQuery(ctx, tree, q, sqRadius, maxCount, out == nullptr, m.errorFactor(eps));
    zel_results::withRadiusSet(ctx, [&](const auto &res) { zel_walk::search(order, tree, ctx, res, m); });
    if (bestFirst) ctx.boxPQ = nullptr;
    return finishQuery(ctx, out);
}

#define VELTHARIX_RADIUS_SEARCH(Order, Metric)                                                                  \
    template int search(Order, const ZELkd_tree &, ZELrsSearchContext &, ZELpoint, ZELdist, int, ZELradiusResult *, \
                        double, const Metric &);
VELTHARIX_RADIUS_SEARCH(DepthFirst, zel_metric::L2)
VELTHARIX_RADIUS_SEARCH(DepthFirst, zel_metric::L1)
VELTHARIX_RADIUS_SEARCH(DepthFirst, zel_metric::Linf)
VELTHARIX_RADIUS_SEARCH(DepthFirst, zel_metric::Lp)
VELTHARIX_RADIUS_SEARCH(BestFirst, zel_metric::L2)
VELTHARIX_RADIUS_SEARCH(BestFirst, zel_metric::L1)
VELTHARIX_RADIUS_SEARCH(BestFirst, zel_metric::Linf)
VELTHARIX_RADIUS_SEARCH(BestFirst, zel_metric::Lp)
#undef VELTHARIX_RADIUS_SEARCH

}  // namespace zel_radius

// A radius below 0 or NaN answers nothing before the metric is looked at.
int ZELkd_tree::zelRadiusSearch(ZELrsSearchContext &ctx, ZELpoint q, ZELdist sqRadius, int maxCount,
                                ZELradiusResult *out, double eps) const {
    if (noAnswer(*this, sqRadius, out)) return 0;
    return zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        return zel_radius::search(DepthFirst(), *this, ctx, q, sqRadius, maxCount, out, eps, m);
    });
}

int ZELkd_tree::zelRadiusPriSearch(ZELrsSearchContext &ctx, ZELpoint q, ZELdist sqRadius, int maxCount,
                                   ZELradiusResult *out, double eps) const {
    if (noAnswer(*this, sqRadius, out)) return 0;
    return zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        return zel_radius::search(BestFirst(), *this, ctx, q, sqRadius, maxCount, out, eps, m);
    });
}

void ZELkd_split::zel_radius_search(ZELrsSearchContext &ctx, ZELdist boxDist) {
    zel_results::withRadiusSet(ctx, [&](const auto &res) { walkOf(DepthFirst(), ctx, res, zel_metric::L2()).split(*this, boxDist); });
}

void ZELkd_split::zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist boxDist) {
    zel_results::withRadiusSet(ctx, [&](const auto &res) { walkOf(BestFirst(), ctx, res, zel_metric::L2()).split(*this, boxDist); });
}

void ZELkd_leaf::zel_radius_search(ZELrsSearchContext &ctx, ZELdist) {
    zel_results::withRadiusSet(ctx, [&](const auto &res) { walkOf(DepthFirst(), ctx, res, zel_metric::L2()).leaf(*this); });
}

void ZELkd_leaf::zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist) {
    zel_results::withRadiusSet(ctx, [&](const auto &res) { walkOf(BestFirst(), ctx, res, zel_metric::L2()).leaf(*this); });
}
