// Internal to the library: finding the points that repeat an earlier one
// exactly, so that the drivers search each distinct point once and copy its
// answer to its repeats.
//
// A search is a function of the tree and of the query's coordinates alone:
// nothing in it looks at which row the query is, and a point at squared
// distance 0 is left out by its distance. Two queries whose coordinates are
// the same bit for bit therefore run the very same arithmetic, visit the
// same points in the same order, count the same visits (also under a visit
// limit) and give the same answer, ties included. Equality is taken bit for
// bit, not as ==: 0.0 and -0.0 then count as different points and NaN
// coordinates as the same, both of which are exact for this purpose.

#ifndef VELTHARIX_REPEATED_POINTS_H
#define VELTHARIX_REPEATED_POINTS_H

#include <utility>
#include <vector>

#include "geometry/point_view.h"
#include "veltharix.h"

namespace zel_repeats {

struct Repeats {
    // The points to search, in the order given: every point whose
    // coordinates no point before it has. Empty when no point repeats (then
    // every point is searched).
    std::vector<ZELidx> firsts;
    // (repeat, the first point with its coordinates), in the order given.
    std::vector<std::pair<ZELidx, ZELidx>> copies;
};

// For the points order[0] .. order[n-1] of pts (order null: 0 .. n-1), each
// of dim coordinates, on the threads `threads` asks for (the same answer
// on any number). Without the memory for its tables it finds none (every
// point is then searched).
Repeats findRepeats(const zel_geom::PointView &pts, const ZELidx *order, int n, int dim, int threads = 1);

inline Repeats findRepeats(const ZELpointArray pts, const ZELidx *order, int n, int dim, int threads = 1) {
    return findRepeats(zel_geom::PointView{pts, nullptr, dim}, order, n, dim, threads);
}

}  // namespace zel_repeats

#endif
