// The .Call routine behind nn_search(): get_NN's job over the selected
// columns of x, read where R holds them, answered by zelAllKnn on the
// threads asked for, results written once into R's column-major matrices.
// nn_search() validates every argument first and explains its refusals;
// the checks here refuse any direct call that would read outside R's
// vectors or that the library would refuse (an R error of class
// "veltharix_error", before anything is allocated).

#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>
#include <cstddef>

#include "host/neighbour_job.h"
#include "host/allocation_failure.h"
#include "r/boundary.h"
#include "r/interrupt.h"
#include "r/large_pages.h"
#include "r/progress.h"
#include "r/results.h"
#include "r/routines.h"
#include "work/thread_start.h"

namespace {

// A single integer (or whole double) argument in lower..upper, else refused.
int wholeNumber(SEXP value, const char *name, int lower, int upper) {
    if ((TYPEOF(value) == INTSXP || TYPEOF(value) == REALSXP) && XLENGTH(value) == 1) {
        const double v = Rf_asReal(value);
        if (!std::isnan(v) && v >= lower && v <= upper && v == std::floor(v)) return static_cast<int>(v);
    }
    vx_r::refuse("VX_all_knn: %s must be a single whole number between %d and %d", name, lower, upper);
}

bool flag(SEXP value, const char *name) {
    const int v = Rf_asLogical(value);
    if (XLENGTH(value) != 1 || v == NA_LOGICAL) vx_r::refuse("VX_all_knn: %s must be TRUE or FALSE", name);
    return v == TRUE;
}

struct Allocation {
    SEXPTYPE type;
    int nrow, ncol;
};

SEXP allocate(void *data) {
    Allocation *a = static_cast<Allocation *>(data);
    return Rf_allocMatrix(a->type, a->nrow, a->ncol);
}

SEXP noMemory(SEXP, void *) { return R_NilValue; }

// R's allocation of a result matrix, its failure a refusal that says how
// much was asked for.
SEXP resultMatrix(SEXPTYPE type, int nrow, int ncol, double bytesPerSlot) {
    Allocation a{type, nrow, ncol};
    SEXP m = R_tryCatchError(allocate, &a, noMemory, nullptr);
    if (m == R_NilValue) {
        const zel_host::AllocationFailure failure(static_cast<double>(nrow) * ncol * bytesPerSlot,
                                                  "the %s results of %d rows by k = %d",
                                                  type == INTSXP ? "index" : "distance", nrow, ncol);
        vx_r::refuse("%s", failure.what());
    }
    return m;
}

// Column c's values: of a double matrix of nrow rows, or of a list of
// double vectors (a data frame).
const double *column(SEXP x, int c, R_xlen_t nrow) {
    if (TYPEOF(x) == REALSXP) return REAL(x) + static_cast<R_xlen_t>(c) * nrow;
    SEXP v = VECTOR_ELT(x, c);
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != nrow)
        vx_r::refuse("VX_all_knn: column %d of x is not a double vector of %lld values", c + 1,
                     static_cast<long long>(nrow));
    return REAL(v);
}

}  // namespace

extern "C" SEXP VX_all_knn(SEXP x, SEXP columns, SEXP k, SEXP eps, SEXP bdTree, SEXP split, SEXP shrink,
                           SEXP bucketSize, SEXP priority, SEXP threads, SEXP progress) {
    if (!(TYPEOF(x) == REALSXP && Rf_isMatrix(x)) && TYPEOF(x) != VECSXP)
        vx_r::refuse("VX_all_knn: x must be a double matrix or a list of double columns");
    if (TYPEOF(columns) != INTSXP) vx_r::refuse("VX_all_knn: columns must be an integer vector");
    const bool matrix = TYPEOF(x) == REALSXP;
    const int ncol = matrix ? Rf_ncols(x) : Rf_length(x);
    if (!matrix && ncol > 0 && TYPEOF(VECTOR_ELT(x, 0)) != REALSXP)
        vx_r::refuse("VX_all_knn: column 1 of x is not a double vector");
    const R_xlen_t nrow = matrix ? Rf_nrows(x) : (ncol > 0 ? XLENGTH(VECTOR_ELT(x, 0)) : 0);
    const int dim = Rf_length(columns);
    if (nrow < 1 || nrow > INT_MAX || dim < 1)
        vx_r::refuse("VX_all_knn: needs 1 to %d rows and at least one column", INT_MAX);
    const int n = static_cast<int>(nrow);
    const int kk = wholeNumber(k, "k", 1, n);
    if (static_cast<double>(nrow) * kk > INT_MAX)
        vx_r::refuse("VX_all_knn: %lld rows by k = %d is more result slots than an R matrix made here holds (%d)",
                     static_cast<long long>(nrow), kk, INT_MAX);
    const double **coords = reinterpret_cast<const double **>(R_alloc(static_cast<std::size_t>(dim), sizeof(double *)));
    for (int c = 0; c < dim; c++) {
        const int j = INTEGER(columns)[c];
        if (j == NA_INTEGER || j < 1 || j > ncol) vx_r::refuse("VX_all_knn: column number %d is not a column of x", j);
        coords[c] = column(x, j - 1, nrow);
    }

    zel_host::NeighbourJob::TreeConfig tree;
    tree.bdTree = flag(bdTree, "bdTree");
    tree.split = static_cast<ZELsplitRule>(wholeNumber(split, "split", SPLIT_KD, SPLIT_DEFAULT));
    tree.shrink = static_cast<ZELshrinkRule>(wholeNumber(shrink, "shrink", SHRINK_NONE, SHRINK_DEFAULT));
    tree.bucketSize = wholeNumber(bucketSize, "bucketSize", 1, INT_MAX);
    tree.threads = wholeNumber(threads, "threads", 0, 1024);
    ZELallKnnOptions search;
    if ((TYPEOF(eps) != REALSXP && TYPEOF(eps) != INTSXP) || XLENGTH(eps) != 1 || !std::isfinite(Rf_asReal(eps)) ||
        Rf_asReal(eps) < 0)
        vx_r::refuse("VX_all_knn: eps must be a single finite number of at least 0");
    search.eps = Rf_asReal(eps);
    search.priority = flag(priority, "priority");
    search.threads = wholeNumber(threads, "threads", 0, 1024);
    search.columnMajor = true;
    search.indexBase = 1;
    search.euclidean = true;
    search.unfilledIndex = NA_INTEGER;
    search.unfilledDist = NA_REAL;
    vx_r::ProgressBar bar(vx_r::progressDelay(progress, "VX_all_knn"));

    SEXP index = PROTECT(resultMatrix(INTSXP, n, kk, sizeof(int)));
    SEXP distance = PROTECT(resultMatrix(REALSXP, n, kk, sizeof(double)));
    int *indexOut = INTEGER(index);
    double *distanceOut = REAL(distance);
    const std::size_t slots = static_cast<std::size_t>(n) * static_cast<std::size_t>(kk);
    vx_r::preferLargePages(indexOut, slots * sizeof(int));
    vx_r::preferLargePages(distanceOut, slots * sizeof(double));
    const bool finished = vx_r::runInCpp([&] {
        return vx_r::showing(bar, [&] {
            zel_host::NeighbourJob job(coords, dim, n);
            bar.phase("building tree");
            if (!job.build(tree, vx_r::ProgressBar::interrupted, &bar)) return false;
            bar.phase("searching", n);
            bar.hook(search.pacing);
            return job.queryAll(kk, search, indexOut, distanceOut, vx_r::ProgressBar::interrupted, &bar);
        });
    });
    if (!finished) {
        UNPROTECT(2);
        Rf_onintr();
    }
    SEXP result = vx_r::namedList(index, "index", distance, "distance");
    UNPROTECT(2);
    return result;
}

extern "C" SEXP VX_fail_thread_start(SEXP n) {
    zel_threads::failingWorker.store(wholeNumber(n, "n", 0, INT_MAX));
    return R_NilValue;
}
