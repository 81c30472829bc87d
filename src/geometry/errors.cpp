// The library's one error-reporting routine.

#include <cstdlib>
#include <iostream>

#include "veltharix.h"

void zelError(const char *msg, ZELerr level) {
    const char *text = msg != nullptr ? msg : "";
    // std::cerr is unit-buffered, so every piece is out before exit().
    if (level == ERR_FATAL) {
        std::cerr << "ZEL: ERROR------->" << text << "<-------------ERROR\n";
        std::exit(1);
    }
    std::cerr << "ZEL: WARNING----->" << text << "<-------------WARNING\n";
}
