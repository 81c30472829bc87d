// The R side of runInCpp: what each C++ failure and each library warning
// becomes in R.

#include "r/boundary.h"

#include <R.h>
#include <Rinternals.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>

#include "geometry/reporting.h"

namespace vx_r {

namespace {

void setMessage(Failure &failure, const char *text) { std::snprintf(failure.message, sizeof failure.message, "%s", text); }

// A condition object as R's simpleCondition makes it, with no call.
SEXP makeCondition(const char *message, const char *kind, const char *base) {
    SEXP condition = PROTECT(Rf_allocVector(VECSXP, 2));
    SET_VECTOR_ELT(condition, 0, Rf_mkString(message));
    SET_VECTOR_ELT(condition, 1, R_NilValue);
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("message"));
    SET_STRING_ELT(names, 1, Rf_mkChar("call"));
    Rf_setAttrib(condition, R_NamesSymbol, names);
    SEXP classes = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_STRING_ELT(classes, 0, Rf_mkChar(kind));
    SET_STRING_ELT(classes, 1, Rf_mkChar(base));
    SET_STRING_ELT(classes, 2, Rf_mkChar("condition"));
    Rf_setAttrib(condition, R_ClassSymbol, classes);
    UNPROTECT(3);
    return condition;
}

// stop() with a condition of class "veltharix_error" and no call, as the R
// functions' own checks signal it.
[[noreturn]] void raiseRefusal(const char *message) {
    SEXP condition = PROTECT(makeCondition(message, "veltharix_error", "error"));
    SEXP call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    Rf_eval(call, R_BaseEnv);
    // stop() does not return; should it, still end here with an error.
    UNPROTECT(2);
    Rf_error("%s", message);
}

// The sink's target while a runInCpp is collecting.
std::mutex collectorMutex;
Warnings *collector = nullptr;

void collect(const char *framedLine) {
    std::lock_guard<std::mutex> lock(collectorMutex);
    if (collector == nullptr) return;
    if (collector->count < Warnings::kMost) {
        std::snprintf(collector->lines[collector->count], sizeof collector->lines[0], "%s", framedLine);
        collector->count++;
    } else {
        collector->dropped++;
    }
}

}  // namespace

CollectWarnings::CollectWarnings(Warnings &into) {
    {
        std::lock_guard<std::mutex> lock(collectorMutex);
        collector = &into;
    }
    zel_report::setWarningSink(collect);
}

CollectWarnings::~CollectWarnings() {
    zel_report::setWarningSink(nullptr);
    std::lock_guard<std::mutex> lock(collectorMutex);
    collector = nullptr;
}

void describe(std::exception_ptr error, Failure &failure) {
    try {
        std::rethrow_exception(error);
    } catch (const zel_report::FatalReport &e) {
        failure.refusal = true;
        setMessage(failure, e.what());
    } catch (const std::invalid_argument &e) {
        failure.refusal = true;
        setMessage(failure, e.what());
    } catch (const std::bad_alloc &e) {
        // zel_host::AllocationFailure says what was asked for; a plain
        // bad_alloc from elsewhere only that memory ran out.
        failure.refusal = true;
        const char *what = e.what();
        if (std::strcmp(what, std::bad_alloc().what()) == 0)
            setMessage(failure, "not enough memory for this call");
        else
            setMessage(failure, what);
    } catch (const std::system_error &e) {
        // A thread that would not start: the process is at a resource limit
        // (threads, or address space for their stacks).
        failure.refusal = true;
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

void raise(const Warnings &warnings) {
    for (int i = 0; i <= warnings.count; i++) {
        char more[128];
        const char *text = warnings.lines[i];
        if (i == warnings.count) {
            if (warnings.dropped == 0) break;
            std::snprintf(more, sizeof more, "and %d more warnings from the same call", warnings.dropped);
            text = more;
        }
        SEXP condition = PROTECT(makeCondition(text, "veltharix_warning", "warning"));
        SEXP call = PROTECT(Rf_lang2(Rf_install("warning"), condition));
        Rf_eval(call, R_BaseEnv);
        UNPROTECT(2);
    }
}

void refuse(const char *format, ...) {
    char message[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    raiseRefusal(message);
}

}  // namespace vx_r
