// Shared by the .Call routines: the two-element named lists they return,
// and the k nearest in R's column-major matrices, with or without each
// query's own row.

#ifndef VELTHARIX_R_RESULTS_H
#define VELTHARIX_R_RESULTS_H

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "veltharix.h"

namespace vx_r {

// An nrow x ncol matrix of R's (INTSXP or REALSXP), or a refusal that
// says how much the k-nearest results asked for (r/result_matrix.cpp).
SEXP resultMatrix(SEXPTYPE type, int nrow, int ncol, double bytesPerSlot);

// list(firstName = first, secondName = second); both must be protected.
inline SEXP namedList(SEXP first, const char *firstName, SEXP second, const char *secondName) {
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(result, 0, first);
    SET_VECTOR_ELT(result, 1, second);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar(firstName));
    SET_STRING_ELT(names, 1, Rf_mkChar(secondName));
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(2);
    return result;
}

// The position of row `self` among the n found, or, when it is not among
// them (more copies of it at distance 0 than were asked for), the last.
inline int selfPosition(const ZELidx *found, int n, ZELidx self) {
    for (int j = 0; j < n; j++)
        if (found[j] == self) return j;
    return n - 1;
}

// Writes query q's nearest `found` (up to `asked` of them, NO_INDEX-ended,
// distances, not powered) without row `self` into slots q + j * nq, j < k:
// 1-based rows, NA where nothing is left.
inline void writeWithoutSelf(const ZELidx *found, const ZELdist *dist, int asked, ZELidx self, int k,
                             std::size_t q, std::size_t nq, int *idxOut, double *distOut) {
    int filled = 0;
    while (filled < asked && found[filled] != NO_INDEX) filled++;
    const int skip = filled > 0 ? selfPosition(found, filled, self) : -1;
    int j = 0;
    for (int from = 0; from < filled && j < k; from++) {
        if (from == skip) continue;
        idxOut[q + static_cast<std::size_t>(j) * nq] = found[from] + 1;
        distOut[q + static_cast<std::size_t>(j) * nq] = dist[from];
        j++;
    }
    for (; j < k; j++) {
        idxOut[q + static_cast<std::size_t>(j) * nq] = NA_INTEGER;
        distOut[q + static_cast<std::size_t>(j) * nq] = NA_REAL;
    }
}

// list(index, distance, zeros); all three must be protected (zeros may be
// R_NilValue).
inline SEXP knnResult(SEXP index, SEXP distance, SEXP zeros) {
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SET_VECTOR_ELT(result, 0, index);
    SET_VECTOR_ELT(result, 1, distance);
    SET_VECTOR_ELT(result, 2, zeros);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(names, 0, Rf_mkChar("index"));
    SET_STRING_ELT(names, 1, Rf_mkChar("distance"));
    SET_STRING_ELT(names, 2, Rf_mkChar("zeros"));
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(2);
    return result;
}

// For each of the nq queries, each a point of the tree, the number of the
// tree's other points at distance exactly 0 (its radius-0 count, itself
// left out), into counts. What the capped-slot warning needs, counted on
// the tree the search used. False when `interrupted` stopped it.
inline bool countOthersAtZero(const ZELkd_tree &tree, ZELpointArray queries, int nq, int threads, int *counts,
                              bool (*interrupted)(void *), void *data) {
    ZELqueryOptions exact;
    exact.threads = threads;
    exact.reportZero = true;
    if (!zelQueryRadius(tree, queries, nq, 0.0, 0, nullptr, counts, exact, interrupted, data)) return false;
    for (int q = 0; q < nq; q++) counts[q]--;
    return true;
}

// zelQueryKnn's k nearest of the nq queries in R's result form (1-based
// rows, distances in opt's metric, NA where nothing is left, column-major nq x k
// matrices). When self, query q is indexed row firstRow + q (of the n), and
// is left out of its own list: the search asks for one more and drops it
// (writeWithoutSelf). opt's rowOfPoint, reportZero, cap and pacing are the
// caller's. False when `interrupted` stopped the search.
inline bool queryKnn(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, bool self, int firstRow, int n,
                     ZELqueryOptions opt, int *idx, double *dist, bool (*interrupted)(void *), void *data) {
    if (!self) {
        opt.columnMajor = true;
        opt.indexBase = 1;
        opt.euclidean = true;
        opt.unfilledIndex = NA_INTEGER;
        opt.unfilledDist = NA_REAL;
        return zelQueryKnn(tree, queries, nq, k, idx, dist, opt, interrupted, data);
    }
    opt.euclidean = true;
    const int asked = k + 1 < n ? k + 1 : n;
    const std::size_t stride = static_cast<std::size_t>(asked);
    std::vector<ZELidx> found(static_cast<std::size_t>(nq) * stride);
    std::vector<ZELdist> found2(found.size());
    if (!zelQueryKnn(tree, queries, nq, asked, found.data(), found2.data(), opt, interrupted, data)) return false;
    for (int q = 0; q < nq; q++) {
        const std::size_t at = static_cast<std::size_t>(q) * stride;
        writeWithoutSelf(&found[at], &found2[at], asked, firstRow + q, k, static_cast<std::size_t>(q),
                         static_cast<std::size_t>(nq), idx, dist);
    }
    return true;
}

}  // namespace vx_r

#endif
