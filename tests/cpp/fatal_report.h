// Death-test support for the library's fatal reports: the statement runs in
// a child whose standard output is redirected onto standard error, so that
// the anchored pattern below also proves that nothing went to standard
// output, and the report must be the whole of what the child wrote.

#ifndef VELTHARIX_FATAL_REPORT_H
#define VELTHARIX_FATAL_REPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace testsupport {

// The exact report of zelError(msg, ERR_FATAL) as an anchored pattern (the
// messages the library raises hold no pattern characters but '.').
inline std::string fatalPattern(const std::string &msg) {
    std::string quoted;
    for (char c : msg) {
        if (c == '.') quoted += '\\';
        quoted += c;
    }
    return "^ZEL: ERROR------->" + quoted + "<-------------ERROR\n$";
}

inline void stdoutOntoStderr() {
    std::cout.flush();
    std::fflush(stdout);
    dup2(2, 1);
}

}  // namespace testsupport

// Expects statement to end the process with status 1 after writing exactly
// the fatal report of msg, and nothing else on either stream.
#define EXPECT_FATAL_REPORT(statement, msg)                                                   \
    EXPECT_EXIT(                                                                              \
        {                                                                                     \
            testsupport::stdoutOntoStderr();                                                  \
            statement;                                                                        \
        },                                                                                    \
        ::testing::ExitedWithCode(1), testsupport::fatalPattern(msg))

#endif
