// The library's one error-reporting routine, and the native console.

#include <atomic>
#include <ostream>
#include <string>

#include "geometry/reporting.h"
#include "veltharix.h"

#ifndef VELTHARIX_R_BUILD
#include <cstdlib>
#include <iostream>
#endif

namespace zel_report {

namespace {
std::atomic<WarningSink> warningSink{nullptr};
std::atomic<bool> fatalThrows{false};
}  // namespace

bool setFatalThrows(bool throws) { return fatalThrows.exchange(throws); }

WarningSink setWarningSink(WarningSink sink) { return warningSink.exchange(sink); }

#ifndef VELTHARIX_R_BUILD
// The R module supplies its own (src/r/console.cpp).
std::ostream &consoleOut() { return std::cout; }
std::ostream &consoleErr() { return std::cerr; }
#endif

}  // namespace zel_report

void zelError(const char *msg, ZELerr level) {
    const char *text = msg != nullptr ? msg : "";
    if (level == ERR_FATAL) {
        const std::string line = std::string("ZEL: ERROR------->") + text + "<-------------ERROR";
#ifdef VELTHARIX_R_BUILD
        throw zel_report::FatalReport(line);
#else
        if (zel_report::fatalThrows.load()) throw zel_report::FatalReport(line);
        // std::cerr is unit-buffered, so the line is out before exit().
        std::cerr << line << '\n';
        std::exit(1);
#endif
    }
    const std::string line = std::string("ZEL: WARNING----->") + text + "<-------------WARNING";
    if (zel_report::WarningSink sink = zel_report::warningSink.load()) {
        sink(line.c_str());
        return;
    }
    zel_report::consoleErr() << line << '\n';
}
