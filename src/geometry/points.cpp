// Points, point arrays and squared distances.

#include <memory>
#include <ostream>

#include "veltharix.h"

ZELdist zelDist(int dim, ZELpoint p, ZELpoint q) {
    ZELdist dist = 0;
    for (int d = 0; d < dim; d++) {
        const ZELcoord diff = p[d] - q[d];
        dist += diff * diff;
    }
    return dist;
}

// A dim of zero or less still yields an array of its own, of length zero, which the caller
// releases through zelDeallocPt.
ZELpoint zelAllocPt(int dim, ZELcoord value) {
    ZELpoint p = new ZELcoord[dim > 0 ? dim : 0];
    for (int d = 0; d < dim; d++) p[d] = value;
    return p;
}

ZELpointArray zelAllocPts(int n, int dim) {
    const long rows = n > 0 ? n : 0;
    const long cols = dim > 0 ? dim : 0;
    // Held by a smart pointer until the block exists, so that a failed second allocation does not
    // leak the row pointers. There is at least one, as pa[0] is written even for n = 0.
    std::unique_ptr<ZELpoint[]> rowPointers(new ZELpoint[rows > 0 ? rows : 1]);
    ZELpoint block = new ZELcoord[rows * cols];
    ZELpointArray pa = rowPointers.release();
    // A zero-point array still records its (empty) block in row 0, so that
    // zelDeallocPts can release it like any other.
    pa[0] = block;
    for (long i = 1; i < rows; i++) pa[i] = block + i * cols;
    return pa;
}

void zelDeallocPt(ZELpoint &p) {
    delete[] p;
    p = nullptr;
}

// Row 0 must still point at the start of the block: an array whose pointers were reordered would
// pass the wrong address to delete[].
void zelDeallocPts(ZELpointArray &pa) {
    if (pa != nullptr) {
        delete[] pa[0];
        delete[] pa;
    }
    pa = nullptr;
}

ZELpoint zelCopyPt(int dim, ZELpoint source) {
    ZELpoint p = new ZELcoord[dim > 0 ? dim : 0];
    for (int d = 0; d < dim; d++) p[d] = source[d];
    return p;
}

void zelPrintPt(ZELpoint p, int dim, std::ostream &out) {
    for (int d = 0; d < dim; d++) {
        if (d > 0) out << " ";
        out << p[d];
    }
}
