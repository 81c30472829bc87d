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
#include <memory>
#include <vector>

#include "r/boundary.h"
#include "r/interrupt.h"
#include "r/results.h"
#include "r/routines.h"
#include "veltharix.h"

extern "C" void Rf_onintr(void);

namespace {

std::unique_ptr<ZELkd_tree> makeTree(ZELpointArray pts, int n, int dim, bool bdTree, ZELsplitRule split,
                                     ZELshrinkRule shrink, int bucketSize) {
    if (bdTree) return std::unique_ptr<ZELkd_tree>(new ZELbd_tree(pts, n, dim, bucketSize, split, shrink));
    return std::unique_ptr<ZELkd_tree>(new ZELkd_tree(pts, n, dim, bucketSize, split));
}

// Column c's values: of a double matrix of nrow rows, or of a list of
// double vectors (a data frame).
const double *columnOf(SEXP x, int c, R_xlen_t nrow) {
    if (TYPEOF(x) == REALSXP) return REAL(x) + static_cast<R_xlen_t>(c) * nrow;
    SEXP v = VECTOR_ELT(x, c);
    if (TYPEOF(v) != REALSXP || XLENGTH(v) != nrow)
        vx_r::refuse("VX_all_knn_rows: column %d of x is not a double vector of %lld values", c + 1,
                     static_cast<long long>(nrow));
    return REAL(v);
}

}  // namespace

extern "C" SEXP VX_index_points(SEXP ptr) {
    if (TYPEOF(ptr) != EXTPTRSXP) vx_r::refuse("not a Veltharix index (no tree pointer)");
    SEXP prot = R_ExternalPtrProtected(ptr);
    if (TYPEOF(prot) != VECSXP || XLENGTH(prot) != 2) return R_NilValue;  // read from a dump: it holds text
    SEXP points = VECTOR_ELT(prot, 0);
    SEXP order = VECTOR_ELT(prot, 1);
    if (TYPEOF(points) != REALSXP || !Rf_isMatrix(points) || TYPEOF(order) != INTSXP ||
        XLENGTH(order) != Rf_ncols(points))
        vx_r::refuse("not a Veltharix index (its points are damaged)");
    const int n = Rf_ncols(points);
    const int *rowOf = INTEGER(order);
    for (int i = 0; i < n; i++)
        if (rowOf[i] < 0 || rowOf[i] >= n) vx_r::refuse("not a Veltharix index (its leaf order is damaged)");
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

extern "C" SEXP VX_all_knn_rows(SEXP x, SEXP columns, SEXP k, SEXP eps, SEXP bdTree, SEXP split, SEXP shrink,
                                SEXP bucketSize, SEXP priority, SEXP threads, SEXP reportZero, SEXP sqMaxDist,
                                SEXP dropSelf, SEXP first, SEXP count) {
    if (!(TYPEOF(x) == REALSXP && Rf_isMatrix(x)) && TYPEOF(x) != VECSXP)
        vx_r::refuse("VX_all_knn_rows: x must be a double matrix or a list of double columns");
    if (TYPEOF(columns) != INTSXP) vx_r::refuse("VX_all_knn_rows: columns must be an integer vector");
    const bool matrix = TYPEOF(x) == REALSXP;
    const int ncol = matrix ? Rf_ncols(x) : Rf_length(x);
    const R_xlen_t nrow = matrix ? Rf_nrows(x) : (ncol > 0 ? XLENGTH(VECTOR_ELT(x, 0)) : 0);
    const int dim = Rf_length(columns);
    const int kk = Rf_asInteger(k);
    const int from = Rf_asInteger(first);
    const int nq = Rf_asInteger(count);
    if (nrow < 1 || nrow > INT_MAX || dim < 1 || kk == NA_INTEGER || kk < 1 || kk > nrow)
        vx_r::refuse("VX_all_knn_rows: needs 1 to %d rows, at least one column and k between 1 and the rows", INT_MAX);
    const int n = static_cast<int>(nrow);
    if (from == NA_INTEGER || nq == NA_INTEGER || from < 0 || nq < 0 || from > n - nq ||
        static_cast<double>(nq) * kk > INT_MAX)
        vx_r::refuse("VX_all_knn_rows: the rows asked for are not rows of x");
    const double **coords = reinterpret_cast<const double **>(R_alloc(static_cast<std::size_t>(dim), sizeof(double *)));
    for (int c = 0; c < dim; c++) {
        const int j = INTEGER(columns)[c];
        if (j == NA_INTEGER || j < 1 || j > ncol)
            vx_r::refuse("VX_all_knn_rows: column number %d is not a column of x", j);
        coords[c] = columnOf(x, j - 1, nrow);
    }
    const bool bd = Rf_asLogical(bdTree) == TRUE;
    const ZELsplitRule rule = static_cast<ZELsplitRule>(Rf_asInteger(split));
    const ZELshrinkRule shrinkRule = static_cast<ZELshrinkRule>(Rf_asInteger(shrink));
    const int bucket = Rf_asInteger(bucketSize);
    const bool self = Rf_asLogical(dropSelf) == TRUE;
    ZELqueryOptions opt;
    opt.eps = Rf_asReal(eps);
    opt.priority = Rf_asLogical(priority) == TRUE;
    opt.threads = Rf_asInteger(threads);
    opt.reportZero = Rf_asLogical(reportZero) == TRUE;
    opt.maxDist = Rf_asReal(sqMaxDist);
    opt.unfilledIsMaxDist = false;

    SEXP indexOut = PROTECT(Rf_allocMatrix(INTSXP, nq, kk));
    SEXP distanceOut = PROTECT(Rf_allocMatrix(REALSXP, nq, kk));
    int *idx = INTEGER(indexOut);
    double *dist = REAL(distanceOut);
    const bool finished = vx_r::runInCpp([&] {
        // The same tree as nn_search()'s over all rows, in their order; then,
        // as get_NN's job does for the cache, the points are moved into the
        // tree's leaf order (point i is row rowOf[i]) and the queries read
        // them there.
        const std::size_t width = static_cast<std::size_t>(dim);
        const std::size_t rows = static_cast<std::size_t>(n);
        std::vector<ZELcoord> points(rows * width);
        std::vector<ZELpoint> pts(rows);
        for (std::size_t r = 0; r < rows; r++) {
            for (std::size_t c = 0; c < width; c++) points[r * width + c] = coords[c][r];
            pts[r] = &points[r * width];
        }
        std::unique_ptr<ZELkd_tree> tree = makeTree(pts.data(), n, dim, bd, rule, shrinkRule, bucket);
        std::vector<ZELidx> rowOf(tree->indices, tree->indices + rows);
        std::vector<ZELcoord> leafPoints(rows * width);
        std::vector<std::size_t> pointOfRow(rows);
        for (std::size_t i = 0; i < rows; i++) {
            const std::size_t row = static_cast<std::size_t>(rowOf[i]);
            std::copy(points.begin() + row * width, points.begin() + (row + 1) * width, leafPoints.begin() + i * width);
            pointOfRow[row] = i;
            pts[i] = &leafPoints[i * width];
            tree->indices[i] = static_cast<ZELidx>(i);
        }
        tree->points = pts.data();
        std::vector<ZELcoord>().swap(points);
        std::vector<ZELpoint> queryPts(static_cast<std::size_t>(nq));
        for (std::size_t q = 0; q < queryPts.size(); q++)
            queryPts[q] = pts[pointOfRow[static_cast<std::size_t>(from) + q]];
        ZELpointArray queries = queryPts.data();
        opt.rowOfPoint = rowOf.data();
        if (!self) {
            opt.columnMajor = true;
            opt.indexBase = 1;
            opt.euclidean = true;
            opt.unfilledIndex = NA_INTEGER;
            opt.unfilledDist = NA_REAL;
            return zelQueryKnn(*tree, queries, nq, kk, idx, dist, opt, vx_r::userInterrupted, nullptr);
        }
        // A row's own search asks for one more and leaves the row out.
        const int asked = std::min(kk + 1, n);
        const std::size_t stride = static_cast<std::size_t>(asked);
        std::vector<ZELidx> found(static_cast<std::size_t>(nq) * stride);
        std::vector<ZELdist> found2(found.size());
        if (!zelQueryKnn(*tree, queries, nq, asked, found.data(), found2.data(), opt, vx_r::userInterrupted, nullptr))
            return false;
        for (int q = 0; q < nq; q++) {
            const ZELidx *rowFound = &found[static_cast<std::size_t>(q) * stride];
            const ZELdist *rowDist = &found2[static_cast<std::size_t>(q) * stride];
            vx_r::writeWithoutSelf(rowFound, rowDist, asked, from + q, kk, static_cast<std::size_t>(q),
                                   static_cast<std::size_t>(nq), idx, dist);
        }
        return true;
    });
    if (!finished) {
        UNPROTECT(2);
        Rf_onintr();
    }
    SEXP result = vx_r::namedList(indexOut, "index", distanceOut, "distance");
    UNPROTECT(2);
    return result;
}
