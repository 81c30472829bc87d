// Internal to the library: where its reports and listings go, which differs
// between the native build and the R module (built with VELTHARIX_R_BUILD).
//
// Native: the console is the process's standard streams, and a fatal report
// ends the process with status 1 after writing its line.
// R module: the console is R's (the glue in src/r/ supplies it), and a
// fatal report is thrown as FatalReport, which the R entry points turn into
// an R error once the C++ objects of the call are gone: R's session must
// not end, and nothing may write to the process's streams.

#ifndef VELTHARIX_REPORTING_H
#define VELTHARIX_REPORTING_H

#include <iosfwd>
#include <stdexcept>

namespace zel_report {

// The library's fatal report in the R module; what() is the framed line
// "ZEL: ERROR------->msg<-------------ERROR" without its newline.
class FatalReport : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Native build: whether a fatal report is thrown as FatalReport, as the R
// module always does, instead of ending the process; returns the setting
// it replaces. Off unless set: the tests of the paths that must clean up
// after a fatal report (in the R module) turn it on.
bool setFatalThrows(bool throws);

// The console the library's own writes (performance statistics, warnings)
// go to.
std::ostream &consoleOut();
std::ostream &consoleErr();

// Receives each warning's framed line (without its newline) instead of the
// console, while set; returns the sink it replaces. Null: the console.
using WarningSink = void (*)(const char *framedLine);
WarningSink setWarningSink(WarningSink sink);

}  // namespace zel_report

#endif
