// The standard depth-first k-nearest-neighbour search: the near child first,
// the far child only while its cell, enlarged by the error factor, is closer
// than the current k-th best.

#include "search/search_internal.h"
#include "search/tree_walk.h"

// Answers k-nearest queries depth-first in two ways that share one walk. The call without a
// context publishes the query in these globals, copies them into a local context for the walk, and
// brings the visit count back afterwards. The const call keeps its search state in the caller's
// context.
int ZELkdDim = 0;
ZELpoint ZELkdQ = nullptr;
double ZELkdMaxErr = 0;
ZELpointArray ZELkdPts = nullptr;
ZELminKList *ZELkdPointMK = nullptr;
int ZELptsVisited = 0;
int ZELmaxPtsVisited = 0;

// The walk takes 0 as no limit and tests it on entering a split or shrinking node, so a bucket
// already begun is finished.
void zelMaxPtsVisit(int limit) { ZELmaxPtsVisited = limit; }

namespace {

void checkNeighbourCount(int k, int pointCount) {
    if (k > pointCount) zelError("Requesting more near neighbors than data points", ERR_FATAL);
}

using Sorted = zel_results::Nearest<ZELminKList>;

// The walk of the node steps: L2, on the context's own list.
zel_walk::Walk<zel_walk::DepthFirst, zel_metric::L2, Sorted, ZELkdSearchContext> nodeWalk(ZELkdSearchContext &ctx) {
    return zel_walk::walkOf(zel_walk::DepthFirst(), ctx, Sorted(*ctx.pointMK, ctx.maxDist), zel_metric::L2());
}

}  // namespace

void ZELkd_tree::zelkSearch(ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd, double eps) {
    ZELkdQ = q;
    ZELptsVisited = 0;
    ZELkdDim = dim;
    ZELkdPts = points;
    checkNeighbourCount(k, pointCount);
    // Squared to match squared L2 distances: eps 0.5 gives 2.25, so a cell at 4 is tested as 9.
    ZELkdMaxErr = (1 + eps) * (1 + eps);
    // For k <= 0 the result arrays stay untouched.
    if (k <= 0) return;

    ZELminKList list(k);
    ZELkdPointMK = &list;
    ZELkdSearchContext ctx = zel_scan::kdContextFromGlobals();
    nodeWalk(ctx).fromRoot(root, zelBoxDistance(q, boxLow, boxHigh, dim));
    ZELptsVisited = ctx.ptsVisited;
    zel_scan::writeResults(list, k, nnIdx, dd);
    // The list dies with this call, so the global must not keep its address.
    ZELkdPointMK = nullptr;
}

void ZELkd_tree::zelkSearch(ZELkdSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd,
                            double eps) const {
    checkNeighbourCount(k, pointCount);
    if (k <= 0) return;
    if (ctx.pointMK == nullptr || ctx.pointMK->capacity != k)
        zelError("Search context list does not hold k neighbours", ERR_FATAL);
    // Turns the run-time metric into a policy type, which the walk is compiled for.
    zel_metric::withMetric(ctx.metric, [&](const auto &m) {
        zel_walk::knnSearch(zel_walk::DepthFirst(), *this, ctx, q, k, nnIdx, dd, eps, m);
    });
}

void ZELkd_split::zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) { nodeWalk(ctx).split(*this, boxDist); }

// The cell distance is unused, as the points themselves are measured.
void ZELkd_leaf::zel_search(ZELkdSearchContext &ctx, ZELdist) { nodeWalk(ctx).leaf(*this); }

void ZELkd_split::zel_search(ZELdist boxDist) { zel_scan::standardStepOnGlobals(*this, boxDist); }

void ZELkd_leaf::zel_search(ZELdist boxDist) { zel_scan::standardStepOnGlobals(*this, boxDist); }
