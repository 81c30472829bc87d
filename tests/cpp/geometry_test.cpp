// Points, distances, rectangles, half-spaces and error reporting.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fatal_report.h"
#include "veltharix.h"

namespace {

// Each use of the macro runs in a child process of its own, so three process-ending calls fit in
// one test. The second message ends in a dot, which the pattern builder escapes so that it matches
// only a real dot. The null message must still be framed.
TEST(ErrorReportDeathTest, FatalReportIsOneFramedLineThenExitStatusOne) {
    EXPECT_FATAL_REPORT(zelError("Illegal shrinking rule", ERR_FATAL), "Illegal shrinking rule");
    EXPECT_FATAL_REPORT(zelError("Priority queue overflow.", ERR_FATAL), "Priority queue overflow.");
    EXPECT_FATAL_REPORT(zelError(nullptr, ERR_FATAL), "");
}

// Writes to standard error because the exit test matches only that stream of the child; on
// standard output the line would go unnoticed.
void sayGoodbye() { std::fputs("exit handler ran\n", stderr); }

// The handler is registered inside the tested statement, so it exists in the child alone and does
// not run when the test program itself exits. Its line must follow the report, which proves both
// that handlers run and that the report comes first.
TEST(ErrorReportDeathTest, FatalReportLeavesThroughTheNormalExitPath) {
    // Exit handlers run after the report, so the process ends by exit(),
    // not by abort() or _exit().
    EXPECT_EXIT(
        {
            std::atexit(sayGoodbye);
            zelError("m", ERR_FATAL);
        },
        ::testing::ExitedWithCode(1), "^ZEL: ERROR------->m<-------------ERROR\nexit handler ran\n$");
}

TEST(ErrorReport, WarningsAreReportedAndReturn) {
    const struct {
        const char *msg;
        // Held as a plain int so that the table can carry values such as 7 and -1 and cast them at
        // the call. The rows show that these levels are reported as warnings and return.
        int level;
        const char *text;
    } cases[] = {
        {"Illegal shrinking rule", ERR_WARNING, "ZEL: WARNING----->Illegal shrinking rule<-------------WARNING\n"},
        {"any other level", 7, "ZEL: WARNING----->any other level<-------------WARNING\n"},
        {"negative level", -1, "ZEL: WARNING----->negative level<-------------WARNING\n"},
        {nullptr, ERR_WARNING, "ZEL: WARNING-----><-------------WARNING\n"},
        {"", ERR_WARNING, "ZEL: WARNING-----><-------------WARNING\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.msg != nullptr ? c.msg : "null message");
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        zelError(c.msg, static_cast<ZELerr>(c.level));
        // Both streams are captured for each case, so a report on the wrong stream fails here, as
        // does one written twice.
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(err, c.text);
        EXPECT_EQ(out, "");
    }
    // Both prefixes are 18 characters, so messages line up.
    EXPECT_EQ(std::string("ZEL: ERROR------->").size(), 18u);
    EXPECT_EQ(std::string("ZEL: WARNING----->").size(), 18u);
}

// The distance is the squared one, with no root taken: (0, 0) to (3, 4) gives 9 + 16 = 25. A dim
// of zero or less adds no terms and gives 0. Exact comparison is sound because these small whole
// numbers have exact double values.
TEST(Points, SquaredDistance) {
    double zero[3] = {0, 0, 0}, p34[3] = {3, 4, 0}, last[3] = {0, 0, -2};
    const struct {
        int dim;
        double *p, *q;
        double want;
    } cases[] = {
        {2, zero, p34, 25}, {2, p34, p34, 0}, {0, zero, p34, 0}, {-3, zero, p34, 0},
        {3, zero, last, 4},  // the last coordinate counts
        {2, zero, last, 0},  // and only the first dim do
    };
    for (const auto &c : cases) EXPECT_EQ(zelDist(c.dim, c.p, c.q), c.want) << "dim " << c.dim;
}

TEST(Points, AllocationCopyAndRelease) {
    ZELpoint p = zelAllocPt(4, 2.5);
    for (int d = 0; d < 4; d++) EXPECT_EQ(p[d], 2.5);
    ZELpoint zeros = zelAllocPt(3);
    for (int d = 0; d < 3; d++) EXPECT_EQ(zeros[d], 0);
    ZELpoint q = zelCopyPt(4, p);
    // This must stop the test on failure: if q were the same block as p, the releases below would
    // free it twice.
    ASSERT_NE(q, p);
    p[1] = -1;
    EXPECT_EQ(q[1], 2.5);  // a copy, not an alias
    zelDeallocPt(p);
    zelDeallocPt(q);
    zelDeallocPt(zeros);
    // Release also nulls the caller's own variable, which is what makes a repeated release
    // harmless.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(q, nullptr);
    zelDeallocPt(p);  // already null: stays null, frees nothing
    EXPECT_EQ(p, nullptr);
}

TEST(Points, PointArrayRowsLieDimApartInOneBlock) {
    for (int n : {1, 3, 7}) {
        for (int dim : {1, 2, 5}) {
            SCOPED_TRACE(::testing::Message() << "n " << n << " dim " << dim);
            ZELpointArray pa = zelAllocPts(n, dim);
            ASSERT_NE(pa, nullptr);
            for (int i = 1; i < n; i++) EXPECT_EQ(pa[i] - pa[i - 1], dim) << "row " << i;
            for (int i = 0; i < n; i++)
                for (int d = 0; d < dim; d++) pa[i][d] = i * 10 + d;
            // Reads the whole block through row 0. With dim 5, k = 7 is row 1, coordinate 2, so it
            // must hold 1 * 10 + 2 = 12. Since dim stays below 10, the written values are all
            // distinct and overlapping rows would show.
            for (int k = 0; k < n * dim; k++) EXPECT_EQ(pa[0][k], (k / dim) * 10 + k % dim);
            zelDeallocPts(pa);
            EXPECT_EQ(pa, nullptr);
        }
    }
    ZELpointArray none = zelAllocPts(0, 3);  // no points: released without reading past the rows
    zelDeallocPts(none);
    EXPECT_EQ(none, nullptr);
    zelDeallocPts(none);
    EXPECT_EQ(none, nullptr);
}

TEST(Points, PrintWritesCoordinatesSeparatedBySingleBlanks) {
    double one[1] = {2.5}, three[3] = {1, 2, 3}, pi[2] = {3.14159, -0.5};
    const struct {
        double *p;
        int dim;
        int precision;  // 0: the stream's default
        const char *want;
    } cases[] = {
        {one, 1, 0, "2.5"}, {three, 3, 0, "1 2 3"}, {three, 0, 0, ""}, {three, -1, 0, ""}, {pi, 2, 3, "3.14 -0.5"},
    };
    for (const auto &c : cases) {
        // A fresh stream for each case keeps one case's precision from reaching the next.
        std::ostringstream out;
        if (c.precision > 0) out << std::setprecision(c.precision);
        zelPrintPt(c.p, c.dim, out);
        EXPECT_EQ(out.str(), c.want) << "dim " << c.dim;
    }
    // In fixed format the precision counts decimals, so -0.5 prints as -0.50. In the default
    // format of the table above, precision 3 counts significant digits and gives 3.14.
    std::ostringstream fixed;
    fixed << std::fixed << std::setprecision(2);
    zelPrintPt(pi, 2, fixed);
    EXPECT_EQ(fixed.str(), "3.14 -0.50");  // the stream's format flags apply
}

TEST(Rectangles, ConstructionAssignmentAndInside) {
    ZELorthRect zero(3);
    for (int d = 0; d < 3; d++) {
        EXPECT_EQ(zero.low[d], 0);
        EXPECT_EQ(zero.high[d], 0);
    }
    double lo[2] = {0, 0}, hi[2] = {1, 2};
    ZELorthRect box(2, lo, hi);
    ASSERT_NE(box.low, lo);
    lo[0] = -5;  // the corners are copies
    EXPECT_EQ(box.low[0], 0);
    lo[0] = 0;

    ZELorthRect dest(2);
    // The corner pointers are saved before the assignment, so that copying values into them can be
    // told apart from replacing them.
    const ZELpoint destLow = dest.low, destHigh = dest.high;
    zelAssignRect(2, dest, box);
    EXPECT_EQ(dest.low, destLow);  // written into the existing corners
    EXPECT_EQ(dest.high, destHigh);
    EXPECT_EQ(dest.low[1], 0);
    EXPECT_EQ(dest.high[1], 2);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The box spans 0 to 1 in the first coordinate and 0 to 2 in the second, with its faces
    // included. A point 1e-12 below a face is already outside, so no tolerance is applied.
    // Comparisons with NaN are false, so nanFirst passes, while nanThenOut is still rejected by
    // its second coordinate, 3 > 2.
    double atLow[2] = {0, 0}, atHigh[2] = {1, 2}, onFace[2] = {0.5, 2}, belowLast[2] = {0.5, -1e-12},
           aboveFirst[2] = {1.5, 1}, nanFirst[2] = {nan, 1}, nanThenOut[2] = {nan, 3};
    const struct {
        int dim;
        double *p;
        ZELbool want;
    } cases[] = {
        {2, atLow, BOOL_TRUE},      {2, atHigh, BOOL_TRUE},      {2, onFace, BOOL_TRUE},
        {2, belowLast, BOOL_FALSE}, {2, aboveFirst, BOOL_FALSE}, {0, aboveFirst, BOOL_TRUE},
        {1, belowLast, BOOL_TRUE},  // only the first dim coordinates are examined
        {2, nanFirst, BOOL_TRUE},   // an unordered coordinate never rejects
        {2, nanThenOut, BOOL_FALSE},
    };
    for (const auto &c : cases)
        EXPECT_EQ(box.inside(c.dim, c.p), c.want) << "(" << c.p[0] << ", " << c.p[1] << ") dim " << c.dim;
}

// A point is excluded only when it lies strictly on the far side of the cut; one on the plane
// belongs to both half-spaces. The plane distance is squared: 1.5 against the cut at 2 gives 0.25,
// and 5 gives 9. The first coordinates, 9 and -9, would change these results if the wrong
// dimension were read.
TEST(HalfSpaces, ExcludesAndPlaneDistance) {
    const ZELorthHalfSpace none;
    EXPECT_EQ(none.cutDim, 0);
    EXPECT_EQ(none.cutVal, 0);
    EXPECT_EQ(none.side, 0);
    const ZELorthHalfSpace above(1, 2.0, +1), below(1, 2.0, -1);
    const double under[2] = {9, 1.5}, on[2] = {9, 2}, over[2] = {-9, 5};
    EXPECT_TRUE(above.excludes(under));
    EXPECT_FALSE(above.excludes(on));
    EXPECT_FALSE(above.excludes(over));
    EXPECT_FALSE(below.excludes(under));
    EXPECT_FALSE(below.excludes(on));
    EXPECT_TRUE(below.excludes(over));
    EXPECT_EQ(above.planeDistance(under), 0.25);
    EXPECT_EQ(below.planeDistance(over), 9);
    EXPECT_EQ(above.planeDistance(on), 0);
}

}  // namespace
