// The result matrices of the k-nearest routines, allocated by R with its
// failure turned into a refusal that says how much was asked for (R's own
// error names neither the routine's results nor k).

#include <R.h>
#include <Rinternals.h>

#include "host/allocation_failure.h"
#include "r/boundary.h"
#include "r/results.h"

namespace {

struct Allocation {
    SEXPTYPE type;
    int nrow, ncol;
};

SEXP allocate(void *data) {
    Allocation *a = static_cast<Allocation *>(data);
    return Rf_allocMatrix(a->type, a->nrow, a->ncol);
}

SEXP noMemory(SEXP, void *) { return R_NilValue; }

}  // namespace

SEXP vx_r::resultMatrix(SEXPTYPE type, int nrow, int ncol, double bytesPerSlot) {
    Allocation a{type, nrow, ncol};
    SEXP m = R_tryCatchError(allocate, &a, noMemory, nullptr);
    if (m == R_NilValue) {
        const zel_host::AllocationFailure failure(static_cast<double>(nrow) * ncol * bytesPerSlot,
                                                  "the %s results of %d rows by k = %d",
                                                  type == INTSXP ? "index" : "distance", nrow, ncol);
        refuse("%s", failure.what());
    }
    return m;
}
