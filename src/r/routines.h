// The routines R registers (src/r/init.cpp). Each R-facing function runs
// the library through the boundary (r/boundary.h).

#ifndef VELTHARIX_R_ROUTINES_H
#define VELTHARIX_R_ROUTINES_H

#include <Rinternals.h>

extern "C" {
// .C: the library's get_NN and createBinary, same arguments.
void VX_get_NN(double *data, int *mask, int *dim, int *k, int *ncol, int *nrow, int *nnIndex, double *nnDist);
void VX_createBinary(int *value, int *nbits, int *bits);

// .Call: every row's k nearest other rows over the selected columns of x
// (src/r/all_knn_call.cpp).
SEXP VX_all_knn(SEXP x, SEXP columns, SEXP k, SEXP eps, SEXP bdTree, SEXP split, SEXP shrink, SEXP bucketSize,
                SEXP priority, SEXP threads);

// .Call, for the package's tests only: makes the start of the n-th worker
// thread of every search fail (0: none), as at the process's thread limit.
SEXP VX_fail_thread_start(SEXP n);
}

#endif
