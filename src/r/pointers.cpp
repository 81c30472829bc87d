/*
 * Keeps a process-wide set of the addresses handed to R, so that a pointer's address is used only
 * after being found there. An address enters the set in setAddress, is checked by liveAddress, and
 * leaves through takeAddress. Tags tell the kinds apart but prove nothing about the address, so
 * hasTag and liveAddress answer separate questions.
 */
#include "r/pointers.h"

#include <unordered_set>

namespace vx_r {

namespace {

SEXP tagOf(PointerKind kind) {
    switch (kind) {
    case PointerKind::Index:
        return Rf_install("Veltharix_index");
    case PointerKind::RadiusLists:
        return Rf_install("Veltharix_radius_lists");
    case PointerKind::GraphWork:
        return Rf_install("Veltharix_graph_work");
    case PointerKind::TieLists:
        return Rf_install("Veltharix_tie_lists");
    case PointerKind::DumpText:
        break;
    }
    return Rf_install("Veltharix_dump_text");
}

// Every address set and not yet taken: a tagged pointer whose address is
// not here is a copy from another load of the module, and not followed.
std::unordered_set<void *> &live() {
    static std::unordered_set<void *> addresses;
    return addresses;
}

}  // namespace

// Protected because registering the finalizer may allocate, and a collection then could take the
// new pointer.
SEXP makePointer(PointerKind kind, SEXP kept, R_CFinalizer_t fin) {
    SEXP ptr = PROTECT(R_MakeExternalPtr(nullptr, tagOf(kind), kept));
    R_RegisterCFinalizerEx(ptr, fin, TRUE);
    UNPROTECT(1);
    return ptr;
}

bool hasTag(SEXP ptr, PointerKind kind) {
    return TYPEOF(ptr) == EXTPTRSXP && R_ExternalPtrTag(ptr) == tagOf(kind);
}

void retag(SEXP ptr, PointerKind kind, SEXP kept) {
    R_SetExternalPtrTag(ptr, tagOf(kind));
    R_SetExternalPtrProtected(ptr, kept);
}

void setAddress(SEXP ptr, void *address) {
    if (address != nullptr) live().insert(address);
    R_SetExternalPtrAddr(ptr, address);
}

void *liveAddress(SEXP ptr) {
    void *address = R_ExternalPtrAddr(ptr);
    if (address == nullptr || live().count(address) == 0) return nullptr;
    return address;
}

// Erasing before returning means a second call yields null, so a finalizer has nothing to free
// twice.
void *takeAddress(SEXP ptr) {
    void *address = liveAddress(ptr);
    if (address != nullptr) live().erase(address);
    R_ClearExternalPtr(ptr);
    return address;
}

}  // namespace vx_r
