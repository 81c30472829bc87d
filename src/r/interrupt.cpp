/*
 * Turns the jump R makes on a pending interrupt into a bool: R_ToplevelExec stops the jump and
 * returns FALSE.
 */
#include "r/interrupt.h"

#include <R.h>
#include <Rinternals.h>

namespace vx_r {

namespace {
void checkInterruptOnce(void *) { R_CheckUserInterrupt(); }
}  // namespace

bool userInterrupted(void *) { return R_ToplevelExec(checkInterruptOnce, nullptr) == FALSE; }

}  // namespace vx_r
