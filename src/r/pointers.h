// The external pointers the package hands to R. Each kind carries a tag of
// its own (a symbol, which survives saving and loading as itself), and an
// address is followed only when it is one this module made and has not
// freed: R code can put any external pointer where an index's belongs (for
// instance another package's native symbol), and a saved index comes back
// with a null address. Called on R's main thread only.

#ifndef VELTHARIX_R_POINTERS_H
#define VELTHARIX_R_POINTERS_H

#include <Rinternals.h>

namespace vx_r {

enum class PointerKind { Index, RadiusLists, DumpText, GraphWork, TieLists };

// A new pointer of `kind` with a null address, `kept` in its protected
// slot, and fin as its finalizer (run at exit too).
SEXP makePointer(PointerKind kind, SEXP kept, R_CFinalizer_t fin);

// True when ptr is an external pointer with kind's tag.
bool hasTag(SEXP ptr, PointerKind kind);

// Gives ptr kind's tag and `kept` as its protected slot.
void retag(SEXP ptr, PointerKind kind, SEXP kept);

// Sets ptr's address and records it as live.
void setAddress(SEXP ptr, void *address);

// ptr's address when this module made it and it is live; null when it is
// null or was not made by the module loaded now (e.g. before the module was
// loaded again), which the caller treats as a pointer to rebuild. ptr must
// carry kind's tag (hasTag).
void *liveAddress(SEXP ptr);

// Clears ptr's address and forgets it; returns what it was (null when it
// was not live), for the finalizer to free.
void *takeAddress(SEXP ptr);

}  // namespace vx_r

#endif
