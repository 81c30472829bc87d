// Internal to the library: what a tree walk keeps of the points it meets.
// The walk (search/tree_walk.h) is the same for every search; what differs
// is only what happens to a point within the bound and what the bound is,
// and each search's answer is one of these small classes:
//  * add(dist, idx): a point within the bound, met in the walk's order;
//    false once the set can take nothing more (the scan of the bucket then
//    stops);
//  * worst(): the bound a point must not exceed to be added (the k-th
//    best once the list is full, the cap or the radius before);
//  * full(): the set takes nothing more, so the walk may stop;
//  * worth(cellDist): whether a cell at that distance, already enlarged
//    by the error factor, may still hold a point to add;
//  * beyond(cellDist): whether the best-first loop stops at a cell at that
//    distance (enlarged likewise), the nearest it has left; not always
//    !worth(): the k-nearest loop searches a cell whose distance is NaN;
//  * kPrunesEveryChild: whether every child is tested by worth() before it
//    is entered or queued (the radius searches), or only a split's far
//    child (the k-nearest searches, whose near child and shrinking
//    children are entered as they come);
//  * kSumsEveryCoordinate: how a leaf's scan decides (both decide alike):
//    summing every coordinate, without a branch per coordinate (the
//    k-nearest searches, whose points are mostly within reach), or
//    stopping at the first partial sum beyond the bound (the radius
//    searches, which reject most points they meet, often after a
//    coordinate or two); a metric that measures a point in one piece
//    (Minkowski's) does so for every set.
// Each is a view on storage the caller owns (a context's list, count or
// points found), so that a node step that a foreign node's own step calls
// back finds the same state.

#ifndef VELTHARIX_RESULT_SETS_H
#define VELTHARIX_RESULT_SETS_H

#include <vector>

#include "search/search_internal.h"
#include "veltharix.h"

namespace zel_results {

// The k nearest, none beyond cap: a sorted ZELminKList or the heap of the
// large-k searches (zel_largek::HeapKList). A cell is searched while it is
// strictly closer than the k-th best.
template <class List>
class Nearest {
public:
    Nearest(List &list, ZELdist cap) : list_(&list), cap_(cap) {}

    static constexpr bool kPrunesEveryChild = false;
    static constexpr bool kSumsEveryCoordinate = true;
    bool add(ZELdist dist, ZELidx idx) {
        list_->insert(dist, idx);
        return true;
    }
    ZELdist worst() const {
        using zel_scan::kthBound;  // or the bound of the list's own kind
        return kthBound(*list_, cap_);
    }
    bool full() const { return false; }
    bool worth(ZELdist cellDist) const { return cellDist < worst(); }
    bool beyond(ZELdist cellDist) const { return cellDist >= worst(); }

    List &list() const { return *list_; }

private:
    List *list_;
    ZELdist cap_;
};

// A cell's distance is updated one cut at a time on the way down, a point's
// summed over its coordinates; the two roundings differ, and a cell's bound
// may come out a few ulps above the distance of a point on its face. The
// radius searches therefore compare cells with the bound enlarged by far
// more than that rounding (a few ulps per level of the tree) and far less
// than matters for pruning; the leaves compare exact distances with the
// exact radius, so nothing beyond it is ever reported.
const double kCellRoundingSlack = 1 + 1e-12;

// What the radius searches share: the bound includes its boundary, so that
// a point exactly at the radius on a cell's face is found, and a child is
// entered only while its distance is within the bound (a leaf has no test
// of its own and would scan its whole bucket).
template <class Set>
struct WithinBound {
    static constexpr bool kPrunesEveryChild = true;
    static constexpr bool kSumsEveryCoordinate = false;
    bool worth(ZELdist cellDist) const {
        return cellDist <= static_cast<const Set *>(this)->worst() * kCellRoundingSlack;
    }
    bool beyond(ZELdist cellDist) const { return !worth(cellDist); }
};

// The nearest `capacity` within the radius (a capped list).
class NearestWithin : public WithinBound<NearestWithin> {
public:
    NearestWithin(ZELminKList &list, ZELdist radius) : nearest_(list, radius) {}

    bool add(ZELdist dist, ZELidx idx) { return nearest_.add(dist, idx); }
    ZELdist worst() const { return nearest_.worst(); }
    bool full() const { return false; }

private:
    Nearest<ZELminKList> nearest_;
};

// Every point within the radius, in the walk's order.
class AllWithin : public WithinBound<AllWithin> {
public:
    AllWithin(std::vector<ZELminKList::Entry> &found, ZELdist radius) : found_(&found), radius_(radius) {}

    bool add(ZELdist dist, ZELidx idx) {
        found_->push_back({dist, idx});
        return true;
    }
    ZELdist worst() const { return radius_; }
    bool full() const { return false; }

private:
    std::vector<ZELminKList::Entry> *found_;
    ZELdist radius_;
};

// How many points lie within the radius, counting up to limit at most.
class CountWithin : public WithinBound<CountWithin> {
public:
    CountWithin(int &count, int limit, ZELdist radius) : count_(&count), limit_(limit), radius_(radius) {}

    bool add(ZELdist, ZELidx) { return ++*count_ < limit_; }
    ZELdist worst() const { return radius_; }
    bool full() const { return *count_ >= limit_; }

private:
    int *count_;
    int limit_;
    ZELdist radius_;
};

// Calls f with the result set a radius search's context asks for (readied
// by the search: its nearest list, its count, or its points found).
template <class F>
inline void withRadiusSet(ZELrsSearchContext &ctx, F &&f) {
    if (ctx.pointMK != nullptr)
        f(NearestWithin(*ctx.pointMK, ctx.sqRadius));
    else if (ctx.countOnly)
        f(CountWithin(ctx.count, ctx.countLimit, ctx.sqRadius));
    else
        f(AllWithin(ctx.found, ctx.sqRadius));
}

}  // namespace zel_results

#endif
