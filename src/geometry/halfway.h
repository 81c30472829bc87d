// Private to the library: the point halfway between two coordinates.

#ifndef VELTHARIX_HALFWAY_H
#define VELTHARIX_HALFWAY_H

#include <cmath>

#include "veltharix.h"

namespace zel_geom {

// (a + b) * 0.5, except where the sum of two large coordinates of one sign
// overflows: a cut at infinity would lie outside every cell, so the halves
// are added instead (they cannot overflow).
inline ZELcoord halfway(ZELcoord a, ZELcoord b) {
    const ZELcoord mid = (a + b) * 0.5;
    return std::isfinite(mid) ? mid : a * 0.5 + b * 0.5;
}

}  // namespace zel_geom

#endif
