// Internal to the library: the searches in another metric than L2. The
// Euclidean searches step through the nodes' own virtual steps; these walk
// the library's own node kinds directly, with the node steps of
// search_internal.h instantiated on the metric's policy (search/metric.h),
// and take the same steps in the same order: with the L2 policy they would
// be the Euclidean searches, answer, order and visit count.
//
// Each is what the tree's context search of the same name gives for a
// context whose metric is ctx.metric (or `metric`): the tree's context
// searches hand their non-Euclidean queries on to these. The checks of the
// arguments are the caller's; the metric is checked here.

#ifndef VELTHARIX_METRIC_SEARCH_H
#define VELTHARIX_METRIC_SEARCH_H

#include <vector>

#include "search/large_k_search.h"
#include "veltharix.h"

namespace zel_msearch {

// The k nearest, depth-first, with the sorted list; results in nnIdx, dd.
void knnSearch(const ZELkd_tree &tree, ZELkdSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
               ZELdistArray dd, double eps);

// The same with the heap list (zel_largek::search); false when a NaN
// distance was met.
bool heapSearch(const ZELkd_tree &tree, const ZELmetric &metric, zel_largek::Context &ctx, ZELpoint q, int k,
                ZELidxArray nnIdx, ZELdistArray dd, double eps);

// The k nearest, best-first; ctx's queue holds at least pointCount cells.
void prioritySearch(const ZELkd_tree &tree, ZELprSearchContext &ctx, ZELpoint q, int k, ZELidxArray nnIdx,
                    ZELdistArray dd, double eps);

// The walks of the fixed-radius searches from the root, on a context that
// the radius search has readied for the query (its cells' distances and
// eps factor in ctx.metric).
void radiusWalk(const ZELkd_tree &tree, ZELrsSearchContext &ctx);
void radiusPriorityWalk(const ZELkd_tree &tree, ZELrsSearchContext &ctx);

// The error factor of eps in the metric, as the contexts hold it.
double errorFactor(const ZELmetric &metric, double eps);

}  // namespace zel_msearch

#endif
