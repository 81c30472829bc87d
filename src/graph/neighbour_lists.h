// Internal to the library: every row's neighbours as the graph builder
// (neighbour_graph.h) reads them, one row's after the other in a flat
// array, made from what the searches write: a k-nearest driver's slots
// (unfilled ones left out, each row's own row dropped where the search
// asked for one more to make room for it), or a radius driver's lists.
// The arrays are taken over, not copied: a graph of a million rows holds
// tens of millions of neighbours, and the builder's memory is judged
// against the graph's own.

#ifndef VELTHARIX_NEIGHBOUR_LISTS_H
#define VELTHARIX_NEIGHBOUR_LISTS_H

#include <cstddef>
#include <vector>

#include "veltharix.h"

namespace zel_graph {

// Point p's neighbours are row[start[p]] .. row[start[p + 1] - 1] (0-based
// points, no point twice, never p itself), at the distances in dist at the
// same places. Point p is the graph's row rowOf[p] (empty: row p): the
// searches number the points in the tree's leaf order, where a point's
// neighbours lie near it in memory, and the builder reads the lists in
// that numbering and writes the graph in the rows'.
struct NeighbourLists {
    std::vector<std::size_t> start;
    std::vector<ZELidx> row;
    std::vector<double> dist;
    std::vector<ZELidx> rowOf;

    int rows() const { return start.empty() ? 0 : static_cast<int>(start.size() - 1); }
    ZELidx rowOfPoint(ZELidx p) const { return rowOf.empty() ? p : rowOf[static_cast<std::size_t>(p)]; }
    std::size_t begin(int r) const { return start[static_cast<std::size_t>(r)]; }
    std::size_t end(int r) const { return start[static_cast<std::size_t>(r) + 1]; }
    int size(int r) const { return static_cast<int>(end(r) - begin(r)); }
};

// From `rows` runs of `width` slots (point p's at p * width), each filled
// slot holding a point and its distance, the unfilled ones NO_INDEX after
// them. The lists' rowOf is left to the caller.
NeighbourLists fromSlots(std::vector<ZELidx> &&idx, std::vector<double> &&dist, int rows, int width);

// The same for searches that were asked for one neighbour more than `keep`
// so that a point finds itself among its own (the points' own searches
// that report distance 0): each point leaves out the slot holding itself
// or, when it is not among the filled ones (more points at distance 0 than
// were asked for), the last filled one, and keeps at most `keep` of the
// rest.
NeighbourLists fromSlotsWithoutSelf(std::vector<ZELidx> &&idx, std::vector<double> &&dist, int rows, int width,
                                    int keep);

// From a radius driver's lists (zelQueryRadius), query p being point p,
// the metric's powered distances becoming distances. With dropSelf each point leaves
// out itself, or when it is not found, its last (as nn_radius() does).
NeighbourLists fromRadius(ZELradiusLists &&lists, bool dropSelf, const ZELmetric &metric = ZELmetric());

}  // namespace zel_graph

#endif
