// R's interrupt check as the library's `interrupted` callbacks take it
// (zelAllKnn, NeighbourJob::build and query, and every threaded driver paced
// by zel_work::InterruptPacer): true when the user pressed Ctrl-C (or the
// process got SIGINT). Call it on R's main thread only, the thread that
// entered the routine. R's own jump stays inside R (R_ToplevelExec), so no
// C++ frame is skipped; the routine then lets its work return, and once
// runInCpp is back calls Rf_onintr(), which signals R's "interrupt"
// condition.

#ifndef VELTHARIX_R_INTERRUPT_H
#define VELTHARIX_R_INTERRUPT_H

namespace vx_r {

bool userInterrupted(void *unused);

}  // namespace vx_r

extern "C" void Rf_onintr(void);

#endif
