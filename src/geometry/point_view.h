// Private to the library: the two ways a set of points' coordinates may be
// held, behind one reader. Callers hand the drivers an array of pointers,
// one per point; the library's own jobs keep their points one after the
// other in a block and leave the array out (ZELkd_tree::pointRows), which
// at ten million points is 80 MB less.

#ifndef VELTHARIX_POINT_VIEW_H
#define VELTHARIX_POINT_VIEW_H

#include <cstddef>

#include "veltharix.h"

namespace zel_geom {

struct PointView {
    ZELpointArray pts;     // point i at pts[i], or null:
    const ZELcoord *rows;  // point i at rows + i * dim
    int dim;

    // Not an aggregate, so that a pointer meant for another member is not
    // taken for one of these.
    PointView(ZELpointArray points, const ZELcoord *pointRows, int dimension)
        : pts(points), rows(pointRows), dim(dimension) {}

    const ZELcoord *operator[](ZELidx i) const {
        return pts != nullptr ? pts[i] : rows + static_cast<std::ptrdiff_t>(i) * dim;
    }
};

inline PointView pointsOf(const ZELkd_tree &tree) { return PointView{tree.points, tree.pointRows, tree.dim}; }

// Whether the tree has its points in either form.
inline bool hasPoints(const ZELkd_tree &tree) { return tree.points != nullptr || tree.pointRows != nullptr; }

}  // namespace zel_geom

#endif
