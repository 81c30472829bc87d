// Routines for the package's own tests, compiled only into the build that
// runs them (the top-level Makefile's install defines VELTHARIX_TEST_HOOKS
// through src/Makevars): a package built any other way, as CRAN builds it,
// registers none of them, and the tests that need one skip.

#ifdef VELTHARIX_TEST_HOOKS

#include <Rinternals.h>

#include <climits>

#include "r/arguments.h"
#include "r/routines.h"
#include "work/thread_start.h"

extern "C" SEXP VX_fail_thread_start(SEXP n) {
    zel_threads::failingWorker.store(vx_r::wholeNumber(n, "n", 0, INT_MAX));
    return R_NilValue;
}

#endif
