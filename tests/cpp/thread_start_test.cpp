// What a cgroup's CPU quota allows threads = 0 to start, read from the
// text of its files (the machine's own files are not looked at).

#include <gtest/gtest.h>

#include "work/thread_start.h"

TEST(ThreadStart, CpuQuotaIsRoundedUpAndMissingOrBrokenQuotasAreNone) {
    const struct {
        const char *cpuMax;
        int cpus;
    } v2[] = {
        {"max 100000\n", 0},     {"100000 100000\n", 1}, {"150000 100000\n", 2}, {"400000 100000", 4},
        {"50000 100000\n", 1},   {"1 100000\n", 1},      {"", 0},                {"max\n", 0},
        {"-1 100000\n", 0},      {"100000 0\n", 0},      {"100000\n", 0},        {"1e5 100000\n", 0},
        {"100000 100000 7\n", 0},
    };
    for (const auto &c : v2) EXPECT_EQ(zel_threads::cpusOfQuota(c.cpuMax), c.cpus) << '"' << c.cpuMax << '"';
    const struct {
        const char *quota, *period;
        int cpus;
    } v1[] = {
        {"-1\n", "100000\n", 0}, {"250000\n", "100000\n", 3}, {"100000\n", "100000\n", 1},
        {"20000\n", "100000\n", 1}, {"", "", 0}, {"300000\n", "", 0}, {"x\n", "100000\n", 0},
    };
    for (const auto &c : v1)
        EXPECT_EQ(zel_threads::cpusOfQuota(c.quota, c.period), c.cpus) << '"' << c.quota << "\" \"" << c.period << '"';
}
