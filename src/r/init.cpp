// Registration of the .C entry points and the .Call routine with R.

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "veltharix.h"

extern "C" SEXP VX_all_knn(SEXP coords, SEXP k, SEXP eps, SEXP bdTree, SEXP split, SEXP shrink, SEXP bucketSize,
                           SEXP priority, SEXP threads);

namespace {

// One type per argument of get_NN, in its order. The array, the 8 in the table below and the
// signature must change together.
R_NativePrimitiveArgType getNNTypes[] = {REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType createBinaryTypes[] = {INTSXP, INTSXP, INTSXP};

const R_CMethodDef cMethods[] = {
    {"get_NN", reinterpret_cast<DL_FUNC>(&get_NN), 8, getNNTypes},
    {"createBinary", reinterpret_cast<DL_FUNC>(&createBinary), 3, createBinaryTypes},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef callMethods[] = {{"VX_all_knn", reinterpret_cast<DL_FUNC>(&VX_all_knn), 9},
                                       {nullptr, nullptr, 0}};

}  // namespace

// R finds this function by its name, R_init_ and the library's name, and runs it on loading.
extern "C" void R_init_Veltharix(DllInfo *dll) {
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    // With FALSE, symbol lookups in this library find registered names only, so a routine left out
    // of the tables can't be called by name.
    R_useDynamicSymbols(dll, FALSE);
}
