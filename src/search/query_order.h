// Internal to the library: the order in which the query drivers answer a
// caller's queries. A caller's queries come in any order, and a search in
// a large tree is mostly waiting for memory; answered in the order of the
// leaves they fall into, consecutive searches walk the same nodes and
// points while they are in cache.

#ifndef VELTHARIX_QUERY_ORDER_H
#define VELTHARIX_QUERY_ORDER_H

#include <vector>

#include "veltharix.h"
#include "work/interrupt_pacer.h"

namespace zel_query {

// The queries 0 .. nq-1 sorted into order by the position, in the tree's
// index array, of the bucket of the leaf whose cell holds each; equal
// positions keep query order. Finding the positions of millions of queries
// takes seconds on one thread, so they are found on the threads
// `threads` asks for (work/block_runner.h), the calling thread answering
// the pacer meanwhile (a query counting as one point visited, no progress
// reported); false when the callback said to stop.
bool answerOrder(const ZELkd_tree &tree, ZELpointArray queries, int nq, int threads, zel_work::InterruptPacer &pacer,
                 std::vector<ZELidx> &order);

}  // namespace zel_query

#endif
