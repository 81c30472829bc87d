// The R side of runInCpp: what each C++ failure becomes in R.

#include "r/boundary.h"

#include <R.h>
#include <Rinternals.h>

#include <cstdio>
#include <new>
#include <stdexcept>
#include <system_error>

#include "geometry/reporting.h"

namespace vx_r {

namespace {

void setMessage(Failure &failure, const char *text) { std::snprintf(failure.message, sizeof failure.message, "%s", text); }

// stop() with a condition of class "veltharix_error" and no call, as the R
// functions' own checks signal it.
[[noreturn]] void raiseRefusal(const char *message) {
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(condition, 0, Rf_mkString(message));
    SET_VECTOR_ELT(condition, 1, R_NilValue);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("message"));
    SET_STRING_ELT(names, 1, Rf_mkChar("call"));
    Rf_setAttrib(condition, R_NamesSymbol, names);
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(classes, 0, Rf_mkChar("veltharix_error"));
    SET_STRING_ELT(classes, 1, Rf_mkChar("error"));
    SET_STRING_ELT(classes, 2, Rf_mkChar("condition"));
    Rf_setAttrib(condition, R_ClassSymbol, classes);
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    // stop() does not return; should it, still end here with an error.
    UNPROTECT(4);
    Rf_error("%s", message);
}

}  // namespace

void describe(std::exception_ptr error, Failure &failure) {
    try {
        std::rethrow_exception(error);
    } catch (const zel_report::FatalReport &e) {
        failure.refusal = true;
        setMessage(failure, e.what());
    } catch (const std::invalid_argument &e) {
        failure.refusal = true;
        setMessage(failure, e.what());
    } catch (const std::bad_alloc &) {
        setMessage(failure, "not enough memory for this search");
    } catch (const std::system_error &e) {
        std::snprintf(failure.message, sizeof failure.message, "the search could not go on: %s", e.what());
    } catch (const std::exception &e) {
        setMessage(failure, e.what());
    } catch (...) {
        setMessage(failure, "the search failed with an unknown C++ exception");
    }
}

void raise(const Failure &failure) {
    if (failure.refusal) raiseRefusal(failure.message);
    Rf_error("%s", failure.message);
}

}  // namespace vx_r
