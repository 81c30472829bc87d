// The .C entry points as R reaches them: R's registered "get_NN" and
// "createBinary" run the library's functions of those names through the
// boundary, so that a fatal report (more neighbours than rows) becomes an
// R error instead of ending the session, and a refused call's warning goes
// to R's console.

#include "r/routines.h"

#include "r/boundary.h"
#include "veltharix.h"

extern "C" void VX_get_NN(double *data, int *mask, int *dim, int *k, int *ncol, int *nrow, int *nnIndex,
                          double *nnDist) {
    vx_r::runInCpp([&] { get_NN(data, mask, dim, k, ncol, nrow, nnIndex, nnDist); });
}

extern "C" void VX_createBinary(int *value, int *nbits, int *bits) {
    vx_r::runInCpp([&] { createBinary(value, nbits, bits); });
}
