// Axis-aligned rectangles.

#include <memory>

#include "veltharix.h"

// The low corner is held until the high one exists: a constructor that
// throws runs no destructor, so it would be lost.
ZELorthRect::ZELorthRect(int dim) : low(nullptr), high(nullptr) {
    std::unique_ptr<ZELcoord[]> lowCorner(zelAllocPt(dim, 0));
    high = zelAllocPt(dim, 0);
    low = lowCorner.release();
}

ZELorthRect::ZELorthRect(int dim, ZELpoint l, ZELpoint h) : low(nullptr), high(nullptr) {
    std::unique_ptr<ZELcoord[]> lowCorner(zelCopyPt(dim, l));
    high = zelCopyPt(dim, h);
    low = lowCorner.release();
}

ZELorthRect::~ZELorthRect() {
    delete[] low;
    delete[] high;
}

ZELbool ZELorthRect::inside(int dim, ZELpoint p) const {
    for (int d = 0; d < dim; d++) {
        if (low[d] > p[d]) return BOOL_FALSE;
        if (p[d] > high[d]) return BOOL_FALSE;
    }
    return BOOL_TRUE;
}

void zelAssignRect(int dim, ZELorthRect &dest, const ZELorthRect &source) {
    for (int d = 0; d < dim; d++) {
        dest.low[d] = source.low[d];
        dest.high[d] = source.high[d];
    }
}
