// Where R calls into C++: every routine in src/r/ (.C or .Call) runs its
// C++ work through runInCpp, so that no C++ exception reaches R and no R
// error jumps over a C++ object.
//
// R reports errors by longjmp, which skips destructors: a jump out of a
// frame holding a std::vector leaks it, and a jump out of a catch block
// leaves the C++ runtime's exception state behind. So a routine is split in
// two. The R side reads its arguments and allocates its results with R's
// API (which may raise R errors: no C++ object is alive yet). The C++ side
// is a callable that uses no R API that can raise or jump, only pointers
// into R's memory, and throws on failure. runInCpp calls it, and if it
// threw, raises the R error only once the exception and every object the
// work made are destroyed.
//
// Adding a routine:
//
//   extern "C" SEXP VX_something(SEXP x, SEXP k) {
//       const double *coords = REAL(x);                     // R side: read,
//       SEXP out = PROTECT(Rf_allocVector(REALSXP, n));     // allocate
//       double *result = REAL(out);
//       vx_r::runInCpp([&] { doTheWork(coords, n, result); });  // C++ side
//       UNPROTECT(1);
//       return out;
//   }
//
// What the R user sees for each failure:
//  * std::invalid_argument, and the library's fatal report: a refusal of
//    the call, an R error of class "veltharix_error" (as the R functions'
//    own argument checks raise) with the exception's text;
//  * std::bad_alloc: an R error saying memory ran out;
//  * std::system_error (a thread that would not start), any other
//    exception: an R error with its text.
// The work may return a value (e.g. false when it was interrupted), which
// runInCpp passes on.

#ifndef VELTHARIX_R_BOUNDARY_H
#define VELTHARIX_R_BOUNDARY_H

#include <exception>
#include <utility>

namespace vx_r {

// A failure, described in plain memory so that it survives the C++ objects
// and can be jumped over.
struct Failure {
    bool refusal = false;
    char message[2048] = {0};
};

// Fills in the failure the exception stands for.
void describe(std::exception_ptr error, Failure &failure);
// Raises the R error for a failure; never returns.
[[noreturn]] void raise(const Failure &failure);

template <class Work>
auto runInCpp(Work &&work) -> decltype(work()) {
    Failure failure;
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        describe(std::current_exception(), failure);
    }
    // Here the exception and everything the work built are gone.
    raise(failure);
}

}  // namespace vx_r

#endif
