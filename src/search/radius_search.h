// Internal to the library: the fixed-radius searches in a metric chosen by
// the caller, for the drivers that choose it once for a whole job.

#ifndef VELTHARIX_RADIUS_SEARCH_H
#define VELTHARIX_RADIUS_SEARCH_H

#include "search/metric.h"
#include "search/tree_walk.h"
#include "veltharix.h"

namespace zel_radius {

// What tree.zelRadiusSearch (order zel_walk::DepthFirst) or
// tree.zelRadiusPriSearch (zel_walk::BestFirst) gives for
// (ctx, q, sqRadius, maxCount, out, eps), m being the policy of ctx.metric.
template <class Order, class Metric>
int search(Order order, const ZELkd_tree &tree, ZELrsSearchContext &ctx, ZELpoint q, ZELdist sqRadius, int maxCount,
           ZELradiusResult *out, double eps, const Metric &m);

}  // namespace zel_radius

#endif
