// The .Call routine behind the R functions' check of the coordinates: the
// first selected column holding a value that is not finite or lies beyond
// `largest`, the largest magnitude the search's metric takes. R's own check reads every column through
// copies and temporary vectors as long as the data; this one reads the
// columns where R holds them, and R then looks again at the one column it
// names, to say which row and value in its own words.

#include <R.h>
#include <Rinternals.h>

#include <cmath>

#include "r/arguments.h"
#include "r/boundary.h"
#include "r/routines.h"

extern "C" SEXP VX_first_unfit_column(SEXP x, SEXP columns, SEXP largestValue) {
    const bool matrix = TYPEOF(x) == REALSXP && Rf_isMatrix(x);
    if (!matrix && TYPEOF(x) != VECSXP) vx_r::refuse("`x` must be a double matrix or a list of double columns");
    if (TYPEOF(columns) != INTSXP) vx_r::refuse("the columns to check must be column numbers (an integer vector)");
    const int ncol = matrix ? Rf_ncols(x) : Rf_length(x);
    const R_xlen_t nrow = matrix ? Rf_nrows(x) : -1;
    const int dim = static_cast<int>(XLENGTH(columns));
    if (TYPEOF(largestValue) != REALSXP || XLENGTH(largestValue) != 1 || std::isnan(REAL(largestValue)[0]))
        vx_r::refuse("the largest magnitude to check for must be a single number");
    const double largest = REAL(largestValue)[0];
    for (int c = 0; c < dim; c++) {
        const int j = INTEGER(columns)[c];
        if (j == NA_INTEGER || j < 1 || j > ncol) vx_r::refuse("column number %d is not a column of `x`", j);
        SEXP v = matrix ? x : VECTOR_ELT(x, j - 1);
        if (TYPEOF(v) != REALSXP) vx_r::refuse("column %d of `x` must be a double vector", j);
        const double *values = matrix ? REAL(x) + static_cast<R_xlen_t>(j - 1) * nrow : REAL(v);
        const R_xlen_t rows = matrix ? nrow : XLENGTH(v);
        // Written so that NaN fails it too.
        for (R_xlen_t r = 0; r < rows; r++)
            if (!(std::fabs(values[r]) <= largest)) return Rf_ScalarInteger(c + 1);
    }
    return Rf_ScalarInteger(0);
}
