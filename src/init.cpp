// Registration of the package's routines with R: the module's front door,
// at the top of src/ as R expects (R CMD check wants a source file there);
// the rest of the R glue is in r/. The .C names are the library's entry
// points; R reaches them through their R-facing side (r/c_entry_points.cpp).

#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#include "r/routines.h"

namespace {

R_NativePrimitiveArgType getNNTypes[] = {REALSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, INTSXP, REALSXP};
R_NativePrimitiveArgType createBinaryTypes[] = {INTSXP, INTSXP, INTSXP};

const R_CMethodDef cMethods[] = {
    {"get_NN", reinterpret_cast<DL_FUNC>(&VX_get_NN), 8, getNNTypes},
    {"createBinary", reinterpret_cast<DL_FUNC>(&VX_createBinary), 3, createBinaryTypes},
    {nullptr, nullptr, 0, nullptr}};

const R_CallMethodDef callMethods[] = {{"VX_all_knn", reinterpret_cast<DL_FUNC>(&VX_all_knn), 3},
                                       {"VX_index_build", reinterpret_cast<DL_FUNC>(&VX_index_build), 3},
                                       {"VX_index_knn", reinterpret_cast<DL_FUNC>(&VX_index_knn), 4},
                                       {"VX_index_radius", reinterpret_cast<DL_FUNC>(&VX_index_radius), 4},
                                       {"VX_index_stats", reinterpret_cast<DL_FUNC>(&VX_index_stats), 1},
                                       {"VX_index_shape", reinterpret_cast<DL_FUNC>(&VX_index_shape), 1},
                                       {"VX_index_dump", reinterpret_cast<DL_FUNC>(&VX_index_dump), 1},
                                       {"VX_index_read_dump", reinterpret_cast<DL_FUNC>(&VX_index_read_dump), 1},
                                       {"VX_index_points", reinterpret_cast<DL_FUNC>(&VX_index_points), 1},
                                       {"VX_all_knn_rows", reinterpret_cast<DL_FUNC>(&VX_all_knn_rows), 5},
                                       {"VX_graph_knn", reinterpret_cast<DL_FUNC>(&VX_graph_knn), 3},
                                       {"VX_index_graph", reinterpret_cast<DL_FUNC>(&VX_index_graph), 2},
                                       {"VX_graph_lists", reinterpret_cast<DL_FUNC>(&VX_graph_lists), 4},
#ifdef VELTHARIX_TEST_HOOKS
                                       {"VX_fail_thread_start", reinterpret_cast<DL_FUNC>(&VX_fail_thread_start), 1},
#endif
                                       {"VX_first_unfit_column", reinterpret_cast<DL_FUNC>(&VX_first_unfit_column), 3},
                                       {nullptr, nullptr, 0}};

}  // namespace

extern "C" void R_init_Veltharix(DllInfo *dll) {
    R_registerRoutines(dll, cMethods, callMethods, nullptr, nullptr);
    R_useDynamicSymbols(dll, FALSE);
}
