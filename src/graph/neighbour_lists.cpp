/*
 * Packs search results into contiguous runs, one per row, with start[r] and start[r + 1] bounding
 * row r in the parallel index and distance arrays. The work is done inside the arrays passed in:
 * the write position never overtakes the read position, so a forward sweep overwrites only slots
 * it has finished with. Each builder then hands its arrays to adopt(), which moves them into the
 * result.
 */
#include "graph/neighbour_lists.h"

#include <cmath>
#include <utility>

#include "search/metric.h"

namespace zel_graph {

namespace {

// Moves slot `from` to place `to` (never after it) of the same arrays.
inline void moveDown(std::vector<ZELidx> &idx, std::vector<double> &dist, std::size_t from, std::size_t to) {
    if (from == to) return;
    idx[to] = idx[from];
    dist[to] = dist[from];
}

// The last start is the total kept, so it must be set before this call.
NeighbourLists adopt(std::vector<std::size_t> &&start, std::vector<ZELidx> &&idx, std::vector<double> &&dist) {
    // Shrinking the arrays to what is kept would copy them: their spare
    // end stays allocated until the lists go.
    idx.resize(start.back());
    dist.resize(start.back());
    NeighbourLists lists;
    lists.start = std::move(start);
    lists.row = std::move(idx);
    lists.dist = std::move(dist);
    return lists;
}

}  // namespace

NeighbourLists fromSlots(std::vector<ZELidx> &&idx, std::vector<double> &&dist, int rows, int width) {
    std::vector<std::size_t> start(static_cast<std::size_t>(rows) + 1);
    const std::size_t w = static_cast<std::size_t>(width);
    std::size_t to = 0;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); r++) {
        start[r] = to;
        // A row ends at its first NO_INDEX. With width 3, rows {4, 7, none} and {2, none, none}
        // pack to 4, 7, 2 with starts 0, 2, 3.
        for (std::size_t at = r * w; at < (r + 1) * w && idx[at] != NO_INDEX; at++) moveDown(idx, dist, at, to++);
    }
    start[static_cast<std::size_t>(rows)] = to;
    return adopt(std::move(start), std::move(idx), std::move(dist));
}

NeighbourLists fromSlotsWithoutSelf(std::vector<ZELidx> &&idx, std::vector<double> &&dist, int rows, int width,
                                    int keep) {
    std::vector<std::size_t> start(static_cast<std::size_t>(rows) + 1);
    const std::size_t w = static_cast<std::size_t>(width);
    std::size_t to = 0;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); r++) {
        start[r] = to;
        const std::size_t first = r * w;
        std::size_t filled = 0;
        while (filled < w && idx[first + filled] != NO_INDEX) filled++;
        std::size_t skip = filled;  // nothing to leave out of an empty row
        for (std::size_t j = 0; j < filled && skip == filled; j++)
            if (idx[first + j] == static_cast<ZELidx>(r)) skip = j;
        // A row that does not list itself gives up its last entry instead. With keep = 2, row 5
        // holding {8, 5, 9} keeps 8 and 9, and holding {8, 3, 9} it keeps 8 and 3.
        if (skip == filled && filled > 0) skip = filled - 1;
        int kept = 0;
        for (std::size_t j = 0; j < filled && kept < keep; j++) {
            if (j == skip) continue;
            moveDown(idx, dist, first + j, to++);
            kept++;
        }
    }
    start[static_cast<std::size_t>(rows)] = to;
    return adopt(std::move(start), std::move(idx), std::move(dist));
}

NeighbourLists fromRadius(ZELradiusLists &&lists, bool dropSelf, const ZELmetric &metric) {
    std::vector<std::size_t> start = std::move(lists.start);
    std::vector<ZELidx> idx = std::move(lists.idx);
    std::vector<double> dist = std::move(lists.dist);
    const std::size_t rows = start.size() - 1;
    std::size_t to = 0;
    for (std::size_t r = 0; r < rows; r++) {
        // Both bounds are read before start[r] is overwritten; start[r + 1] still holds its old
        // value, as only the next round replaces it.
        const std::size_t first = start[r];
        const std::size_t last = start[r + 1];
        start[r] = to;
        // As j never reaches last, this value means that nothing is skipped. With dropSelf, the
        // final entry goes when the row is not in its own list.
        std::size_t skip = last;
        if (dropSelf && last > first) {
            skip = last - 1;
            for (std::size_t j = first; j < last; j++)
                if (idx[j] == static_cast<ZELidx>(r)) {
                    skip = j;
                    break;
                }
        }
        for (std::size_t j = first; j < last; j++) {
            if (j == skip) continue;
            idx[to] = idx[j];
            dist[to] = zel_metric::rootOf(metric, dist[j]);
            to++;
        }
    }
    start[rows] = to;
    return adopt(std::move(start), std::move(idx), std::move(dist));
}

}  // namespace zel_graph
