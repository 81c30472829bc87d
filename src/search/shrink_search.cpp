// The shrinking node's steps in the k-nearest and the radius searches,
// depth-first and best-first, on a context and (k-nearest) on the globals:
// forwards into the one walk (search/tree_walk.h), which takes the nearer of
// the inner box and the rest of the cell first.

#include "search/tree_walk.h"

using zel_metric::L2;
using zel_walk::BestFirst;
using zel_walk::DepthFirst;
using zel_walk::walkOf;

void ZELbd_shrink::zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) {
    walkOf(DepthFirst(), ctx, zel_results::Nearest<ZELminKList>(*ctx.pointMK, ctx.maxDist), L2()).shrink(*this, boxDist);
}

void ZELbd_shrink::zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) {
    walkOf(BestFirst(), ctx, zel_results::Nearest<ZELminKList>(*ctx.pointMK, ctx.maxDist), L2()).shrink(*this, boxDist);
}

void ZELbd_shrink::zel_search(ZELdist boxDist) { zel_scan::standardStepOnGlobals(*this, boxDist); }

void ZELbd_shrink::zel_pri_search(ZELdist boxDist) { zel_scan::priorityStepOnGlobals(*this, boxDist); }

void ZELbd_shrink::zel_radius_search(ZELrsSearchContext &ctx, ZELdist boxDist) {
    zel_results::withRadiusSet(ctx, [&](const auto &res) { walkOf(DepthFirst(), ctx, res, L2()).shrink(*this, boxDist); });
}

void ZELbd_shrink::zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist boxDist) {
    zel_results::withRadiusSet(ctx, [&](const auto &res) { walkOf(BestFirst(), ctx, res, L2()).shrink(*this, boxDist); });
}
