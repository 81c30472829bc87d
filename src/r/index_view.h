// What another routine may read of an index made by nn_index() or
// nn_read_dump() (r/index_call.cpp): its tree and the two numberings, the
// tree's point p being row rowOf[p] and row r's point rowPoints[r]. Valid
// while the index's pointer is alive and nothing rebuilds it.

#ifndef VELTHARIX_R_INDEX_VIEW_H
#define VELTHARIX_R_INDEX_VIEW_H

#include <Rinternals.h>

#include "veltharix.h"

namespace vx_r {

struct IndexView {
    const ZELkd_tree *tree;
    int n;
    int dim;
    const ZELidx *rowOf;
    ZELpointArray rowPoints;
};

// The index behind ptr, refused as every search of it refuses a pointer
// that is not one (and built again when R restored it from a file).
IndexView indexView(SEXP ptr);

}  // namespace vx_r

#endif
