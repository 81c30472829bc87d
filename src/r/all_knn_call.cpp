// The .Call routine behind nn_search(): get_NN's job over the selected
// columns of x, read where R holds them, answered by zelAllKnn on the
// threads asked for, results written once into R's column-major matrices.
// nn_search() validates every argument first; the checks here only keep a
// direct call from reading outside R's vectors.

#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "host/neighbour_job.h"
#include "r/boundary.h"
#include "r/routines.h"
#include "search/thread_start.h"

extern "C" void Rf_onintr(void);

namespace {

void checkInterruptOnce(void *) { R_CheckUserInterrupt(); }

// True when the user asked to interrupt; R_ToplevelExec keeps R's jump
// inside R, so no C++ frame is skipped.
bool userInterrupted(void *) { return R_ToplevelExec(checkInterruptOnce, nullptr) == FALSE; }

// The rows are answered in the tree's leaf order, so each row's k results
// land on k far-apart places of each result matrix: with small pages, on k
// pages whose address translations are rarely cached. Asking for large
// pages where the system grants them on request (Linux) keeps the writes
// from waiting on those translations; elsewhere, or when refused, nothing
// changes but the speed.
void preferLargePages(void *start, std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(start) + page - 1) / page * page;
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(start) + bytes) / page * page;
    if (end > first) madvise(reinterpret_cast<void *>(first), end - first, MADV_HUGEPAGE);
#else
    (void)start;
    (void)bytes;
#endif
}

// Column c's values: of a double matrix of nrow rows, or of a list of
// double vectors (a data frame).
const double *column(SEXP x, int c, R_xlen_t nrow) {
    if (TYPEOF(x) == REALSXP) return REAL(x) + static_cast<R_xlen_t>(c) * nrow;
    SEXP v = VECTOR_ELT(x, c);
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != nrow)
        Rf_error("VX_all_knn: column %d of x is not a double vector of %lld values", c + 1,
                 static_cast<long long>(nrow));
    return REAL(v);
}

}  // namespace

extern "C" SEXP VX_all_knn(SEXP x, SEXP columns, SEXP k, SEXP eps, SEXP bdTree, SEXP split, SEXP shrink,
                           SEXP bucketSize, SEXP priority, SEXP threads) {
    if (!(TYPEOF(x) == REALSXP && Rf_isMatrix(x)) && TYPEOF(x) != VECSXP)
        Rf_error("VX_all_knn: x must be a double matrix or a list of double columns");
    if (TYPEOF(columns) != INTSXP) Rf_error("VX_all_knn: columns must be an integer vector");
    const bool matrix = TYPEOF(x) == REALSXP;
    const int ncol = matrix ? Rf_ncols(x) : Rf_length(x);
    const R_xlen_t nrow = matrix ? Rf_nrows(x) : (ncol > 0 ? XLENGTH(VECTOR_ELT(x, 0)) : 0);
    const int dim = Rf_length(columns);
    const int n = static_cast<int>(nrow);
    const int kk = Rf_asInteger(k);
    if (nrow < 1 || nrow > INT_MAX || dim < 1 || kk < 1 || static_cast<double>(nrow) * kk > INT_MAX)
        Rf_error("VX_all_knn: needs 1 to %d rows, at least one column and k of at least 1", INT_MAX);
    const double **coords = reinterpret_cast<const double **>(R_alloc(static_cast<std::size_t>(dim), sizeof(double *)));
    for (int c = 0; c < dim; c++) {
        const int j = INTEGER(columns)[c];
        if (j == NA_INTEGER || j < 1 || j > ncol) Rf_error("VX_all_knn: column number %d is not a column of x", j);
        coords[c] = column(x, j - 1, nrow);
    }

    zel_host::NeighbourJob::TreeConfig tree;
    tree.bdTree = Rf_asLogical(bdTree) == TRUE;
    tree.split = static_cast<ZELsplitRule>(Rf_asInteger(split));
    tree.shrink = static_cast<ZELshrinkRule>(Rf_asInteger(shrink));
    tree.bucketSize = Rf_asInteger(bucketSize);
    ZELallKnnOptions search;
    search.eps = Rf_asReal(eps);
    search.priority = Rf_asLogical(priority) == TRUE;
    search.threads = Rf_asInteger(threads);
    search.columnMajor = true;
    search.indexBase = 1;
    search.euclidean = true;
    search.unfilledIndex = NA_INTEGER;
    search.unfilledDist = NA_REAL;

    SEXP index = PROTECT(Rf_allocMatrix(INTSXP, n, kk));
    SEXP distance = PROTECT(Rf_allocMatrix(REALSXP, n, kk));
    int *indexOut = INTEGER(index);
    double *distanceOut = REAL(distance);
    const std::size_t slots = static_cast<std::size_t>(n) * static_cast<std::size_t>(kk);
    preferLargePages(indexOut, slots * sizeof(int));
    preferLargePages(distanceOut, slots * sizeof(double));
    const bool finished = vx_r::runInCpp([&] {
        zel_host::NeighbourJob job(coords, dim, n);
        job.build(tree);
        return job.queryAll(kk, search, indexOut, distanceOut, userInterrupted, nullptr);
    });
    if (!finished) {
        UNPROTECT(2);
        Rf_onintr();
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

extern "C" SEXP VX_fail_thread_start(SEXP n) {
    zel_threads::failingWorker.store(Rf_asInteger(n));
    return R_NilValue;
}
