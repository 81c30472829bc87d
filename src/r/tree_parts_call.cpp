// The .Call routines that hand R parts of the work of the cluster road and
// of plot():
//  * VX_index_points: the indexed rows' coordinates, row by row, of an
//    index made by nn_index(), whose external pointer keeps them as a
//    dim x n matrix whose column i is row order[i] (see index_call.cpp);
//  * VX_all_knn_rows: a contiguous slice of the rows of nn_search()'s
//    problem (every row's k nearest other rows), so that the workers of a
//    cluster can each answer one slice of the same problem.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "host/neighbour_job.h"
#include "r/arguments.h"
#include "r/boundary.h"
#include "r/interrupt.h"
#include "r/results.h"
#include "r/routines.h"
#include "r/tie_rule.h"
#include "veltharix.h"

extern "C" void Rf_onintr(void);

extern "C" SEXP VX_index_points(SEXP ptr) {
    // The checks and the rebuild of a restored index are the search's.
    vx_r::checkIndexPointer(ptr);
    SEXP prot = R_ExternalPtrProtected(ptr);
    if (TYPEOF(prot) == STRSXP) return R_NilValue;  // read from a dump: it holds text
    SEXP points = VECTOR_ELT(prot, 0);
    const int n = Rf_ncols(points);
    const int *rowOf = INTEGER(VECTOR_ELT(prot, 1));
    const std::size_t rows = static_cast<std::size_t>(n);
    const std::size_t dim = static_cast<std::size_t>(Rf_nrows(points));
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, n, static_cast<int>(dim)));
    const double *from = REAL(points);
    double *to = REAL(out);
    for (std::size_t i = 0; i < rows; i++) {
        const std::size_t row = static_cast<std::size_t>(rowOf[i]);
        for (std::size_t c = 0; c < dim; c++) to[row + c * rows] = from[i * dim + c];
    }
    UNPROTECT(1);
    return out;
}

extern "C" SEXP VX_all_knn_rows(SEXP x, SEXP columns, SEXP options, SEXP first, SEXP count) {
    static const char *const taken[] = {"k", "eps", "bd_tree", "split", "shrink", "bucket_size", "search",
                                        "threads", "report_zero", "max_distance", "drop_self", "count_zeros",
                                        "ties", nullptr};
    const vx_r::Options given(options, "VX_all_knn_rows", taken);
    const vx_r::Columns read = vx_r::readColumns(x, columns, "x", ZELmetric());
    const int n = read.n;
    const int dim = read.dim;
    const double **coords = read.values;
    const int kk = vx_r::neighbourCount(given, n);
    const int from = vx_r::wholeNumber(first, "first", 0, n - 1);
    const int nq = vx_r::wholeNumber(count, "count", 0, n - from);
    vx_r::checkResultSize(nq, kk, "count");
    const zel_host::NeighbourJob::TreeConfig tree = vx_r::jobTree(given);
    const bool self = vx_r::flag(given["drop_self"], "drop_self");
    const bool countZeros = vx_r::flag(given["count_zeros"], "count_zeros");
    ZELqueryOptions opt;
    opt.eps = vx_r::eps(given["eps"]);
    opt.search = vx_r::searchKind(given["search"], true);
    opt.threads = tree.threads;
    opt.reportZero = vx_r::flag(given["report_zero"], "report_zero");
    // A cluster's rows are searched in Euclidean distance, under the cap
    // one process's job takes.
    opt.maxDist = vx_r::jobCap(ZELmetric{}, vx_r::bound(given["max_distance"], "max_distance", 0, true),
                               opt.reportZero);
    opt.unfilledIsMaxDist = false;
    const vx_r::Ties rule = vx_r::ties(given);
    const bool lists = rule == vx_r::Ties::All;

    // ties = "all": the lists wait behind their holder, the matrices are
    // not made.
    SEXP holder = PROTECT(lists ? vx_r::tieListsHolder() : R_NilValue);
    SEXP indexOut = PROTECT(Rf_allocMatrix(INTSXP, lists ? 0 : nq, kk));
    SEXP distanceOut = PROTECT(Rf_allocMatrix(REALSXP, lists ? 0 : nq, kk));
    SEXP zeros = PROTECT(countZeros ? Rf_allocVector(INTSXP, nq) : R_NilValue);
    int *idx = INTEGER(indexOut);
    double *dist = REAL(distanceOut);
    int *zerosOut = countZeros ? INTEGER(zeros) : nullptr;
    bool counted = false;
    const bool finished = vx_r::runInCpp([&] {
        // nn_search()'s own job over all rows: the same tree, its points in
        // leaf order (point i is row rowOf[i]); the slice's queries are the
        // points of its rows.
        zel_host::NeighbourJob job(coords, dim, n);
        if (!job.build(tree, vx_r::userInterrupted, nullptr)) return false;
        const zel_host::NeighbourJob::Rows &rowOf = job.rowOf();
        const std::size_t rows = static_cast<std::size_t>(n);
        std::vector<std::size_t> pointOfRow(rows);
        for (std::size_t i = 0; i < rows; i++) pointOfRow[static_cast<std::size_t>(rowOf[i])] = i;
        std::vector<ZELpoint> queryPts(static_cast<std::size_t>(nq));
        for (std::size_t q = 0; q < queryPts.size(); q++)
            queryPts[q] = const_cast<ZELpoint>(job.point(static_cast<int>(pointOfRow[static_cast<std::size_t>(from) + q])));
        ZELpointArray queries = queryPts.data();
        opt.rowOfPoint = rowOf.data();
        bool shorter = false;
        if (rule == vx_r::Ties::Tree) {
            if (!vx_r::queryKnn(job.tree(), queries, nq, kk, self, from, n, opt, idx, dist, vx_r::userInterrupted,
                                nullptr))
                return false;
        } else {
            const vx_r::TieEmit emit = lists ? vx_r::appendTo(vx_r::tieListsOf(holder)) : vx_r::writeSlots(nq, kk, idx, dist);
            const vx_r::TieEmit counting = [&](int q, const vx_r::Neighbour *answer, int found) {
                shorter = shorter || found < kk;
                emit(q, answer, found);
            };
            if (!vx_r::queryKnnByRule(job.tree(), queries, nq, kk, self, from, n, opt, rule, counting,
                                      vx_r::userInterrupted, nullptr))
                return false;
        }
        const std::size_t slots = lists ? 0 : static_cast<std::size_t>(nq) * static_cast<std::size_t>(kk);
        if (!countZeros || (!shorter && std::find(idx, idx + slots, NA_INTEGER) == idx + slots)) return true;
        if (!vx_r::countOthersAtZero(job.tree(), queries, nq, opt.threads, zerosOut, vx_r::userInterrupted, nullptr))
            return false;
        counted = true;
        return true;
    });
    if (!finished) {
        UNPROTECT(4);
        Rf_onintr();
    }
    if (lists) {
        SEXP found = PROTECT(vx_r::tieListsResult(holder));
        SEXP result = vx_r::knnResult(VECTOR_ELT(found, 0), VECTOR_ELT(found, 1), counted ? zeros : R_NilValue);
        UNPROTECT(5);
        return result;
    }
    SEXP result = vx_r::knnResult(indexOut, distanceOut, counted ? zeros : R_NilValue);
    UNPROTECT(4);
    return result;
}
