// The .Call routine behind the R functions' configurable, multi-threaded
// search. R validates every argument before calling; this file only
// marshals, and makes sure no C++ object is alive when control jumps back
// into R (an interrupt or an error).

#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "veltharix.h"

// R's own interrupt handling, called once run has returned and its C++ objects are gone.
extern "C" void Rf_onintr(void);

namespace {

enum class Outcome { Done, Interrupted, OutOfMemory };

// R_CheckUserInterrupt leaves by a jump when an interrupt is pending; R_ToplevelExec catches that
// jump and reports it as FALSE.
void checkInterruptOnce(void *) { R_CheckUserInterrupt(); }

// True when the user asked to interrupt; R_ToplevelExec keeps R's jump
// inside R, so no C++ frame is skipped.
bool userInterrupted(void *) { return R_ToplevelExec(checkInterruptOnce, nullptr) == FALSE; }

// Ties the point array to a scope, so that run frees it on every way out, an exception included.
class OwnedPoints {
public:
    OwnedPoints(int n, int dim) : pts(zelAllocPts(n, dim)) {}
    ~OwnedPoints() { zelDeallocPts(pts); }
    ZELpointArray pts;
};

// Plain values only: VX_all_knn keeps one on its stack while R may jump past it, and there is no
// destructor to miss.
struct Request {
    const double *coords;  // n x dim, column-major
    int n;
    int dim;
    int k;
    double eps;
    bool bdTree;
    int split;
    int shrink;
    int bucketSize;
    bool priority;
    int threads;
};

// Everything that owns memory lives inside the try block, so it is destroyed before the outcome
// reaches the caller, which alone may jump into R.
Outcome run(const Request &req, int *index, double *distance) {
    try {
        OwnedPoints points(req.n, req.dim);
        const std::size_t rows = static_cast<std::size_t>(req.n);
        // Turns R's columns into one row per point: with n = 3, coordinate d = 1 of row r = 2
        // comes from coords[5]. The index is computed in size_t, so a large matrix does not
        // overflow int.
        for (std::size_t r = 0; r < rows; r++)
            for (int d = 0; d < req.dim; d++) points.pts[r][d] = req.coords[d * rows + r];

        // Declared after points, hence destroyed before the coordinates it was built over.
        std::unique_ptr<ZELkd_tree> tree;
        const ZELsplitRule split = static_cast<ZELsplitRule>(req.split);
        if (req.bdTree)
            tree.reset(new ZELbd_tree(points.pts, req.n, req.dim, req.bucketSize, split,
                                      static_cast<ZELshrinkRule>(req.shrink)));
        else
            tree.reset(new ZELkd_tree(points.pts, req.n, req.dim, req.bucketSize, split));

        ZELallKnnOptions opt;
        opt.eps = req.eps;
        opt.priority = req.priority;
        opt.threads = req.threads;
        opt.columnMajor = true;
        if (!zelAllKnn(*tree, req.k, index, distance, opt, userInterrupted, nullptr)) return Outcome::Interrupted;
    } catch (const std::bad_alloc &) {
        return Outcome::OutOfMemory;
    }

    const std::size_t slots = static_cast<std::size_t>(req.n) * static_cast<std::size_t>(req.k);
    // From the library's form to R's: index 4 at 25.0 becomes 5 at 5.0. An empty slot must be
    // recognised before the shift to 1-based rows and becomes NA in both matrices.
    for (std::size_t s = 0; s < slots; s++) {
        if (index[s] == NO_INDEX) {
            index[s] = NA_INTEGER;
            distance[s] = NA_REAL;
        } else {
            index[s] += 1;
            distance[s] = std::sqrt(distance[s]);
        }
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
    req.eps = Rf_asReal(eps);
    // An NA compares unequal to TRUE and so counts as false.
    req.bdTree = Rf_asLogical(bdTree) == TRUE;
    req.split = Rf_asInteger(split);
    req.shrink = Rf_asInteger(shrink);
    req.bucketSize = Rf_asInteger(bucketSize);
    req.priority = Rf_asLogical(priority) == TRUE;
    req.threads = Rf_asInteger(threads);

    // Allocated before run because a failed allocation jumps, and protected because later R calls
    // may collect garbage.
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
