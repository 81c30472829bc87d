// The standard depth-first k-nearest-neighbour search: the near child first,
// the far child only while its cell, enlarged by the error factor, is closer
// than the current k-th best.

#include <typeinfo>

#include "search/metric_search.h"
#include "search/search_internal.h"

int ZELkdDim = 0;
ZELpoint ZELkdQ = nullptr;
double ZELkdMaxErr = 0;
ZELpointArray ZELkdPts = nullptr;
ZELminKList *ZELkdPointMK = nullptr;
int ZELptsVisited = 0;
int ZELmaxPtsVisited = 0;

void zelMaxPtsVisit(int limit) { ZELmaxPtsVisited = limit; }

namespace {

void checkNeighbourCount(int k, int pointCount) {
    if (k > pointCount) zelError("Requesting more near neighbors than data points", ERR_FATAL);
}

// A split node steps into the library's own leaves and split nodes without
// a virtual call: with one point per leaf the search makes a call per node,
// and an indirect call whose target flips between two kinds is the costlier
// part of a step. The test is on the exact type (the type_info objects are
// unique within the module; a copy from elsewhere only misses the shortcut),
// so shrinking nodes and classes derived outside the library, which may
// override their step, still get their own.
inline void searchChild(ZELkd_node *child, ZELkdSearchContext &ctx, ZELdist boxDist) {
    const std::type_info &kind = typeid(*child);
    if (&kind == &typeid(ZELkd_leaf)) {
        const ZELkd_leaf *leaf = static_cast<const ZELkd_leaf *>(child);
        zel_scan::scanBucket(ctx, leaf->bucket, leaf->pointCount);
    } else if (&kind == &typeid(ZELkd_split)) {
        static_cast<ZELkd_split *>(child)->ZELkd_split::zel_search(ctx, boxDist);
    } else {
        child->zel_search(ctx, boxDist);
    }
}

}  // namespace

void ZELkd_tree::zelkSearch(ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd, double eps) {
    ZELkdQ = q;
    ZELptsVisited = 0;
    ZELkdDim = dim;
    ZELkdPts = points;
    checkNeighbourCount(k, pointCount);
    ZELkdMaxErr = (1 + eps) * (1 + eps);
    if (k <= 0) return;

    ZELminKList list(k);
    ZELkdPointMK = &list;
    ZELkdSearchContext ctx = zel_scan::kdContextFromGlobals();
    root->zel_search(ctx, zelBoxDistance(q, boxLow, boxHigh, dim));
    ZELptsVisited = ctx.ptsVisited;
    zel_scan::writeResults(list, k, nnIdx, dd);
    ZELkdPointMK = nullptr;
}

void ZELkd_tree::zelkSearch(ZELkdSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx, ZELdistArray dd,
                            double eps) const {
    checkNeighbourCount(k, pointCount);
    if (k <= 0) return;
    if (ctx.pointMK == nullptr || ctx.pointMK->capacity != k)
        zelError("Search context list does not hold k neighbours", ERR_FATAL);
    if (!zel_metric::isL2(ctx.metric)) return zel_msearch::knnSearch(*this, ctx, q, k, nnIdx, dd, eps);
    zel_scan::startQuery(ctx, *this, q, eps);
    root->zel_search(ctx, zelBoxDistance(q, boxLow, boxHigh, dim));
    zel_scan::writeResults(*ctx.pointMK, k, nnIdx, dd, ctx.maxDist);
}

void ZELkd_split::zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) {
    zel_scan::splitStep(*this, ctx, boxDist,
                        [](ZELkd_node *child, ZELkdSearchContext &c, ZELdist d) { searchChild(child, c, d); });
}

void ZELkd_leaf::zel_search(ZELkdSearchContext &ctx, ZELdist) { zel_scan::scanBucket(ctx, bucket, pointCount); }

void ZELkd_split::zel_search(ZELdist boxDist) { zel_scan::standardStepOnGlobals(*this, boxDist); }

void ZELkd_leaf::zel_search(ZELdist boxDist) { zel_scan::standardStepOnGlobals(*this, boxDist); }
