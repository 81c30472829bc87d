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
//       if (n < 1) vx_r::refuse("VX_something: ...");       // check,
//       SEXP out = PROTECT(Rf_allocVector(REALSXP, n));     // allocate
//       double *result = REAL(out);
//       vx_r::runInCpp([&] { doTheWork(coords, n, result); });  // C++ side
//       UNPROTECT(1);
//       return out;
//   }
//
// What the R user sees for each failure:
//  * std::invalid_argument, the library's fatal report, running out of
//    memory (std::bad_alloc; zel_host::AllocationFailure says how much was
//    asked for) and std::system_error (a thread that would not start): a
//    refusal of the call, an R error of class "veltharix_error" (as the R
//    functions' own argument checks raise) with the exception's text;
//  * any other exception: an R error with its text.
// The library's warnings during the work (a refused .C call) are collected
// instead of printed and raised as R warnings of class "veltharix_warning",
// with the library's framed line as their text, once the work is over and
// its objects are gone: so options(warn = 2), which makes them errors,
// jumps over nothing.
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

// The library's warnings of one call, in plain memory for the same reason.
struct Warnings {
    static const int kMost = 8;
    int count = 0;
    int dropped = 0;
    char lines[kMost][512] = {{0}};
};

// While alive, the library's warnings go into `into` (from any thread).
class CollectWarnings {
public:
    explicit CollectWarnings(Warnings &into);
    ~CollectWarnings();
    CollectWarnings(const CollectWarnings &) = delete;
    CollectWarnings &operator=(const CollectWarnings &) = delete;
};

// Fills in the failure the exception stands for.
void describe(std::exception_ptr error, Failure &failure);
// Raises the R error for a failure; never returns.
[[noreturn]] void raise(const Failure &failure);
// Raises each collected warning as an R warning (an error under
// options(warn = 2)).
void raise(const Warnings &warnings);
// An R error of class "veltharix_error" with the printf-formatted text, for
// a routine's own argument checks on its R side.
[[noreturn]] void refuse(const char *format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

namespace detail {
// The work's value, kept past the frame that made it (plain values only:
// void, bool).
template <class Result>
struct Outcome {
    Result value{};
    template <class Work>
    void run(Work &work) {
        value = work();
    }
    Result get() const { return value; }
};
template <>
struct Outcome<void> {
    template <class Work>
    void run(Work &work) {
        work();
    }
    void get() const {}
};
}  // namespace detail

template <class Work>
auto runInCpp(Work &&work) -> decltype(work()) {
    Failure failure;
    Warnings warnings;
    bool failed = false;
    detail::Outcome<decltype(work())> outcome;
    {
        CollectWarnings collecting(warnings);
        try {
            outcome.run(work);
        } catch (...) {
            describe(std::current_exception(), failure);
            failed = true;
        }
    }
    // Here the exception and everything the work built are gone.
    raise(warnings);
    if (failed) raise(failure);
    return outcome.get();
}

}  // namespace vx_r

#endif
