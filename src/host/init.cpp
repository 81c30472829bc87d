// Registration of the .C entry points with R.

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "veltharix.h"

namespace {

// One type per get_NN parameter, in order; .C raises an error on a mismatch.
R_NativePrimitiveArgType getNNTypes[] = {REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType createBinaryTypes[] = {INTSXP, INTSXP, INTSXP};

// R reads entries up to the null name, so that row must stay last.
const R_CMethodDef cMethods[] = {
    {"get_NN", reinterpret_cast<DL_FUNC>(&get_NN), 8, getNNTypes},
    {"createBinary", reinterpret_cast<DL_FUNC>(&createBinary), 3, createBinaryTypes},
    {nullptr, nullptr, 0, nullptr}};

}  // namespace

extern "C" void R_init_Veltharix(DllInfo *dll) {
    R_registerRoutines(dll, cMethods, nullptr, nullptr, nullptr);
    // With FALSE, lookups by name in this library find only the routines registered above.
    R_useDynamicSymbols(dll, FALSE);
}
