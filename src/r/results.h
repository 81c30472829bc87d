// Shared by the .Call routines: the two-element named lists they return,
// and the writing of one query's k nearest into R's column-major matrices
// with the query's own row left out.

#ifndef VELTHARIX_R_RESULTS_H
#define VELTHARIX_R_RESULTS_H

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>

#include "veltharix.h"

namespace vx_r {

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
// squared distances) without row `self` into slots q + j * nq, j < k: 1-based
// rows and Euclidean distances, NA where nothing is left.
inline void writeWithoutSelf(const ZELidx *found, const ZELdist *dist, int asked, ZELidx self, int k,
                             std::size_t q, std::size_t nq, int *idxOut, double *distOut) {
    int filled = 0;
    while (filled < asked && found[filled] != NO_INDEX) filled++;
    const int skip = filled > 0 ? selfPosition(found, filled, self) : -1;
    int j = 0;
    for (int from = 0; from < filled && j < k; from++) {
        if (from == skip) continue;
        idxOut[q + static_cast<std::size_t>(j) * nq] = found[from] + 1;
        distOut[q + static_cast<std::size_t>(j) * nq] = std::sqrt(dist[from]);
        j++;
    }
    for (; j < k; j++) {
        idxOut[q + static_cast<std::size_t>(j) * nq] = NA_INTEGER;
        distOut[q + static_cast<std::size_t>(j) * nq] = NA_REAL;
    }
}

}  // namespace vx_r

#endif
