// The shrinking node's steps in the k-nearest and the radius searches,
// depth-first and best-first, on a context and (k-nearest) on the globals:
// the nearer of the inner box and the rest of the cell first.

#include <utility>

#include "search/radius_internal.h"

using zel_scan::innerDistance;

void ZELbd_shrink::zel_search(ZELkdSearchContext &ctx, ZELdist boxDist) {
    zel_scan::shrinkStep(*this, ctx, boxDist,
                         [](ZELkd_node *child, ZELkdSearchContext &c, ZELdist d) { child->zel_search(c, d); });
}

void ZELbd_shrink::zel_pri_search(ZELprSearchContext &ctx, ZELdist boxDist) {
    const ZELdist innerDist = innerDistance(bounds, boundCount, ctx.q);
    if (innerDist <= boxDist) {
        if (outChild != KD_TRIVIAL) ctx.boxPQ->push(boxDist, outChild);
        inChild->zel_pri_search(ctx, innerDist);
    } else {
        if (inChild != KD_TRIVIAL) ctx.boxPQ->push(innerDist, inChild);
        outChild->zel_pri_search(ctx, boxDist);
    }
}

void ZELbd_shrink::zel_search(ZELdist boxDist) { zel_scan::standardStepOnGlobals(*this, boxDist); }

void ZELbd_shrink::zel_pri_search(ZELdist boxDist) { zel_scan::priorityStepOnGlobals(*this, boxDist); }

// The radius steps search a child only while its distance is within the
// bound: unlike the k-nearest steps, which leave that to the children, a
// leaf child has no test of its own here and would scan its whole bucket.
void ZELbd_shrink::zel_radius_search(ZELrsSearchContext &ctx, ZELdist boxDist) {
    if (zel_radius::finished(ctx)) return;
    const ZELdist innerDist = innerDistance(bounds, boundCount, ctx.q);
    ZELkd_node *first = inChild, *second = outChild;
    ZELdist firstDist = innerDist, secondDist = boxDist;
    if (innerDist > boxDist) {
        std::swap(first, second);
        std::swap(firstDist, secondDist);
    }
    if (zel_radius::worthSearching(ctx, firstDist)) first->zel_radius_search(ctx, firstDist);
    if (zel_radius::worthSearching(ctx, secondDist)) second->zel_radius_search(ctx, secondDist);
}

void ZELbd_shrink::zel_radius_pri_search(ZELrsSearchContext &ctx, ZELdist boxDist) {
    const ZELdist innerDist = innerDistance(bounds, boundCount, ctx.q);
    if (innerDist <= boxDist) {
        if (outChild != KD_TRIVIAL && zel_radius::worthSearching(ctx, boxDist)) ctx.boxPQ->push(boxDist, outChild);
        inChild->zel_radius_pri_search(ctx, innerDist);
    } else {
        if (inChild != KD_TRIVIAL && zel_radius::worthSearching(ctx, innerDist)) ctx.boxPQ->push(innerDist, inChild);
        outChild->zel_radius_pri_search(ctx, boxDist);
    }
}
