// Axis-aligned rectangles.

#include "veltharix.h"

ZELorthRect::ZELorthRect(int dim) : low(zelAllocPt(dim, 0)), high(zelAllocPt(dim, 0)) {}

ZELorthRect::ZELorthRect(int dim, ZELpoint l, ZELpoint h) : low(zelCopyPt(dim, l)), high(zelCopyPt(dim, h)) {}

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
