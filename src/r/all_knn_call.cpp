// The .Call routine behind the R functions' configurable, multi-threaded
// search. R validates every argument before calling; this file only
// marshals, and makes sure no C++ object is alive when control jumps back
// into R (an interrupt or an error).

#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <new>
#include <vector>

#include "host/neighbour_job.h"

extern "C" void Rf_onintr(void);

namespace {

enum class Outcome { Done, Interrupted, OutOfMemory };

void checkInterruptOnce(void *) { R_CheckUserInterrupt(); }

// True when the user asked to interrupt; R_ToplevelExec keeps R's jump
// inside R, so no C++ frame is skipped.
bool userInterrupted(void *) { return R_ToplevelExec(checkInterruptOnce, nullptr) == FALSE; }

struct Request {
    const double *coords;  // n x dim, column-major
    int n;
    int dim;
    int k;
    zel_host::NeighbourJob::TreeConfig tree;
    ZELallKnnOptions search;
};

Outcome run(const Request &req, int *index, double *distance) {
    try {
        // The job reads the first ncol - 1 columns the mask selects: here
        // every column of coords, with no trailing column to skip.
        std::vector<int> mask(static_cast<std::size_t>(req.dim), 1);
        zel_host::NeighbourJob job(req.coords, mask.data(), req.dim, req.dim + 1, req.n);
        job.build(req.tree);
        if (!job.queryAll(req.k, req.search, index, distance, NA_INTEGER, NA_REAL, userInterrupted, nullptr))
            return Outcome::Interrupted;
    } catch (const std::bad_alloc &) {
        return Outcome::OutOfMemory;
    }
    return Outcome::Done;
}

}  // namespace

extern "C" SEXP VX_all_knn(SEXP coords, SEXP k, SEXP eps, SEXP bdTree, SEXP split, SEXP shrink, SEXP bucketSize,
                           SEXP priority, SEXP threads) {
    Request req;
    req.coords = REAL(coords);
    req.n = Rf_nrows(coords);
    req.dim = Rf_ncols(coords);
    req.k = Rf_asInteger(k);
    req.tree.bdTree = Rf_asLogical(bdTree) == TRUE;
    req.tree.split = static_cast<ZELsplitRule>(Rf_asInteger(split));
    req.tree.shrink = static_cast<ZELshrinkRule>(Rf_asInteger(shrink));
    req.tree.bucketSize = Rf_asInteger(bucketSize);
    req.search.eps = Rf_asReal(eps);
    req.search.priority = Rf_asLogical(priority) == TRUE;
    req.search.threads = Rf_asInteger(threads);

    SEXP index = PROTECT(Rf_allocMatrix(INTSXP, req.n, req.k));
    SEXP distance = PROTECT(Rf_allocMatrix(REALSXP, req.n, req.k));
    const Outcome outcome = run(req, INTEGER(index), REAL(distance));
    if (outcome == Outcome::Interrupted) {
        UNPROTECT(2);
        Rf_onintr();
    }
    if (outcome == Outcome::OutOfMemory) {
        UNPROTECT(2);
        Rf_error("not enough memory for a tree over %d points", req.n);
    }
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, index);
    SET_VECTOR_ELT(result, 1, distance);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("index"));
    SET_STRING_ELT(names, 1, Rf_mkChar("distance"));
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(4);
    return result;
}
