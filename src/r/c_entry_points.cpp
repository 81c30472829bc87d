// The .C entry points as R reaches them: R's registered "get_NN" and
// "createBinary" run the library's functions of those names through the
// boundary, so that a fatal report (more neighbours than rows) becomes an
// R error instead of ending the session, and a refused call's warning an R
// warning. get_NN can be interrupted.
//
// .C hands over pointers only, so a vector's length is not known here; but
// where the scalars alone show that no vectors R can pass could hold the
// call (more slots than a .C vector has), it is refused before anything is
// read or allocated, with a warning in the library's form, as the
// library's own size refusals. On an interrupt R discards the copies .C
// made, so the caller's vectors are untouched.

#include "r/routines.h"

#include <climits>

#include "host/neighbour_job.h"
#include "r/boundary.h"
#include "r/interrupt.h"
#include "r/progress.h"
#include "veltharix.h"

namespace {

// A .C argument is an R vector of at most INT_MAX elements.
bool fitsDotC(int rows, int columns) {
    return rows <= 0 || columns <= 0 || static_cast<double>(rows) * columns <= static_cast<double>(INT_MAX);
}

}  // namespace

extern "C" void VX_get_NN(double *data, int *mask, int *dim, int *k, int *ncol, int *nrow, int *nnIndex,
                          double *nnDist) {
    // Never drawn: the bar reports the call's phases (see
    // ProgressBar::interrupted).
    vx_r::ProgressBar bar(-1);
    bar.phase("building tree");
    const bool finished = vx_r::runInCpp([&] {
        if (!fitsDotC(*nrow, *ncol)) {
            zelError("get_NN: nrow * ncol is more values than a vector passed by .C holds; nothing written",
                     ERR_WARNING);
            return true;
        }
        if (*k <= *nrow && !fitsDotC(*nrow, *k)) {
            zelError("get_NN: nrow * k is more slots than a vector passed by .C holds; nothing written",
                     ERR_WARNING);
            return true;
        }
        return zel_host::getNN(data, mask, dim, k, ncol, nrow, nnIndex, nnDist, vx_r::ProgressBar::interrupted, &bar,
                               [](void *shown) { static_cast<vx_r::ProgressBar *>(shown)->phase("searching"); });
    });
    if (!finished) Rf_onintr();
}

extern "C" void VX_createBinary(int *value, int *nbits, int *bits) {
    vx_r::runInCpp([&] { createBinary(value, nbits, bits); });
}
