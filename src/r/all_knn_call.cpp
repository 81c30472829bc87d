// The .Call routine behind nn_search(): get_NN's job over the selected
// columns of x, read where R holds them, answered by zelAllKnn on the
// threads asked for, results written once into R's column-major matrices.
// nn_search() validates every argument first and explains its refusals;
// a direct call gets the same checks from r/arguments.h.

#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>

#include "host/neighbour_job.h"
#include "host/allocation_failure.h"
#include "r/arguments.h"
#include "r/boundary.h"
#include "r/interrupt.h"
#include "r/large_pages.h"
#include "r/progress.h"
#include "r/results.h"
#include "r/routines.h"
#include "search/thread_start.h"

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

}  // namespace

extern "C" SEXP VX_all_knn(SEXP x, SEXP columns, SEXP options) {
    const vx_r::Options opt(options, "VX_all_knn");
    const vx_r::Columns read = vx_r::readColumns(x, columns, "x");
    const int n = read.n;
    const int dim = read.dim;
    const double **coords = read.values;
    char kRange[64];
    std::snprintf(kRange, sizeof kRange, "1 and nrow(x) = %d", n);
    const int kk = vx_r::wholeNumber(opt["k"], "k", 1, n, kRange);
    vx_r::checkResultSize(n, kk, "nrow(x)");

    zel_host::NeighbourJob::TreeConfig tree;
    const vx_r::TreeOptions rules = vx_r::treeOptions(opt);
    tree.bdTree = rules.bdTree;
    tree.split = rules.split;
    tree.shrink = rules.shrink;
    tree.bucketSize = rules.bucketSize;
    tree.threads = vx_r::threads(opt["threads"]);
    ZELallKnnOptions search;
    search.eps = vx_r::eps(opt["eps"]);
    search.priority = vx_r::flag(opt["priority"], "priority");
    search.threads = tree.threads;
    search.columnMajor = true;
    search.indexBase = 1;
    search.euclidean = true;
    search.unfilledIndex = NA_INTEGER;
    search.unfilledDist = NA_REAL;
    vx_r::ProgressBar bar(vx_r::progressDelay(opt["progress"], "VX_all_knn"));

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
    zel_threads::failingWorker.store(vx_r::wholeNumber(n, "n", 0, INT_MAX));
    return R_NilValue;
}
