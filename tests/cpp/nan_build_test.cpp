// Construction over points with NaN coordinates ends, for every rule. Each
// build runs in a child process that an alarm kills after a few seconds,
// so that a loop that never ends fails the test instead of hanging it.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>

#include "test_support.h"
#include "tree_sweep.h"

using testsupport::PointSet;

namespace {

TEST(NanBuildDeathTest, EveryRuleEndsOnPointsWithNaNCoordinates) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        int nanEvery;   // every nanEvery-th point gets NaN coordinates
        bool allDims;   // in every dimension, or in the first only
    };
    const Case cases[] = {{"one NaN point", 1000, true}, {"NaN in the first coordinate", 3, false},
                          {"half NaN", 2, true}, {"all NaN", 1, true}};
    const int n = 400, dim = 3;
    for (const Case &c : cases) {
        PointSet ps(n, dim);
        std::mt19937 gen(71);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < n; i++)
            for (int d = 0; d < dim; d++)
                ps[i][d] = (i % c.nanEvery == c.nanEvery - 1 || c.nanEvery == 1) && (c.allDims || d == 0) ? nan
                                                                                                           : unit(gen);
        for (int bucket : {1, 3}) {
            for (const testsupport::Build &b : testsupport::everyBuild(bucket)) {
                SCOPED_TRACE(::testing::Message() << c.name << " " << testsupport::buildName(b));
                EXPECT_EXIT(
                    {
                        alarm(5);
                        std::unique_ptr<ZELkd_tree> tree(testsupport::makeTree(b, ps.pts(), n, dim));
                        _exit(tree->pointCount == n ? 0 : 1);
                    },
                    ::testing::ExitedWithCode(0), "");
            }
        }
    }
}

}  // namespace
