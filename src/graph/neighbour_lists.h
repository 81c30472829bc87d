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

// Row r's neighbours are row[start[r]] .. row[start[r + 1] - 1] (0-based
// rows, no row twice, never r itself), at the distances in dist at the
// same places.
struct NeighbourLists {
    std::vector<std::size_t> start;
    std::vector<ZELidx> row;
    std::vector<double> dist;

    int rows() const { return start.empty() ? 0 : static_cast<int>(start.size() - 1); }
    std::size_t begin(int r) const { return start[static_cast<std::size_t>(r)]; }
    std::size_t end(int r) const { return start[static_cast<std::size_t>(r) + 1]; }
    int size(int r) const { return static_cast<int>(end(r) - begin(r)); }
};

// From `rows` runs of `width` slots (row r's at r * width), each filled
// slot holding a row and its distance, the unfilled ones NO_INDEX after
// them.
NeighbourLists fromSlots(std::vector<ZELidx> &&idx, std::vector<double> &&dist, int rows, int width);

// The same for searches that were asked for one neighbour more than `keep`
// so that a row finds itself among its own (the rows' own searches that
// report distance 0): each row leaves out the slot holding its own row or,
// when it is not among the filled ones (more rows at distance 0 than were
// asked for), the last filled one, and keeps at most `keep` of the rest.
NeighbourLists fromSlotsWithoutSelf(std::vector<ZELidx> &&idx, std::vector<double> &&dist, int rows, int width,
                                    int keep);

// From a radius driver's lists (zelQueryRadius), query r being row r:
// points become rows through rowOfPoint, squared distances distances.
// With dropSelf each row leaves out its own row, or when it is not found,
// its last point (as nn_radius() does).
NeighbourLists fromRadius(ZELradiusLists &&lists, const ZELidx *rowOfPoint, bool dropSelf);

}  // namespace zel_graph

#endif
