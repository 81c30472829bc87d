// Performance counters and their sample statistics: starting values, what
// each operation resets or folds, and the table print_stats writes to
// standard output.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "veltharix.h"

namespace {

// Collects what is written to std::cout while it lives.
class CoutCapture {
public:
    CoutCapture() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(saved_); }
    std::string text() const { return text_.str(); }

private:
    std::ostringstream text_;
    std::streambuf *saved_;
};

std::vector<std::string> linesOf(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void setCounters(int lfs, int spl, int shr, int pts, int hts, int ops) {
    N_visit_lfs = lfs;
    N_visit_spl = spl;
    N_visit_shr = shr;
    N_visit_pts = pts;
    N_coord_hts = hts;
    N_float_ops = ops;
}

bool isReset(const SampStat &s) {
    return s.sampleCount == 0 && s.sum == 0 && s.sumSquares == 0 && s.minValue == 99999.99 &&
           s.maxValue == -99999.99;
}

// The statistics and counters are process-wide: every test starts from and
// leaves behind a clean state and standard output at its usual settings.
class PerfStats : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    static void clean() {
        reset_stats(0);
        reset_counts();
        std::cout.precision(6);
        std::cout.flags(std::ios::fmtflags(std::ios::dec | std::ios::skipws));
    }
};

const char *const kTitleLine = "  (Performance stats:  [      mean :    stddev ]<      min ,       max >";

// A table row with no samples, at precision 4: the undefined mean and
// standard deviation come out as the stream writes a NaN, the starting
// extremes over the divisor as `extremes`.
std::regex emptyRow(const std::string &extremes) {
    return std::regex("= \\[ ( {6}nan| {5}-nan) : ( {6}nan| {5}-nan) \\]<" + extremes + " >\n?");
}
const char *const kEmptyExtremes = "    1e\\+05 ,    -1e\\+05";

// Exits 0 when every counter is zero and every statistic reset, 1 (saying
// what differs) otherwise.
void exitWithStartingState() {
    const int counters[] = {N_visit_lfs, N_visit_spl, N_visit_shr, N_visit_pts, N_coord_hts, N_float_ops, N_data_pts};
    for (int c : counters) {
        if (c == 0) continue;
        std::fprintf(stderr, "a counter starts at %d\n", c);
        std::exit(1);
    }
    const SampStat *stats[] = {&visit_lfs, &visit_spl, &visit_shr,   &visit_nds, &visit_pts,
                               &coord_hts, &float_ops, &average_err, &rank_err};
    for (const SampStat *s : stats) {
        if (isReset(*s)) continue;
        std::fprintf(stderr, "statistic %d does not start reset\n", static_cast<int>(s - stats[0]));
        std::exit(1);
    }
    std::exit(0);
}

// A fresh process starts with every counter at zero and every statistic
// reset. The check runs in a re-executed child, so no other test in this
// process can have touched the globals first (nor a fixture's set-up: this
// test has none).
TEST(PerfStatsDeathTest, GlobalsStartCleanInANewProcess) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithStartingState(), ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(PerfStats, AddSampleKeepsStrictExtremes) {
    SampStat s;
    EXPECT_TRUE(isReset(s));
    s.addSample(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(s.sampleCount, 1);
    EXPECT_EQ(s.minValue, 99999.99);
    EXPECT_EQ(s.maxValue, -99999.99);
    // The starting extremes are finite: a sample beyond them leaves them.
    s.reset();
    s.addSample(99999.99);
    s.addSample(200000);
    EXPECT_EQ(s.minValue, 99999.99);
    EXPECT_EQ(s.maxValue, 200000);
    s.reset();
    s.addSample(-200000);
    EXPECT_EQ(s.minValue, -200000);
    EXPECT_EQ(s.maxValue, -99999.99);
    s.reset();
    s.addSample(3);
    s.addSample(-2);
    EXPECT_EQ(s.sampleCount, 2);
    EXPECT_EQ(s.sum, 1);
    EXPECT_EQ(s.sumSquares, 13);
    EXPECT_EQ(s.minValue, -2);
    EXPECT_EQ(s.maxValue, 3);
    s.reset();
    EXPECT_TRUE(isReset(s));
}

TEST_F(PerfStats, ResetsLeaveTheOtherHalfAlone) {
    reset_stats(42);
    setCounters(1, 2, 3, 4, 5, 6);
    update_stats();
    reset_counts();
    EXPECT_EQ(N_data_pts, 42);
    EXPECT_EQ(N_visit_lfs + N_visit_spl + N_visit_shr + N_visit_pts + N_coord_hts + N_float_ops, 0);
    EXPECT_EQ(visit_lfs.sampleCount, 1) << "reset_counts touched a statistic";

    setCounters(1, 2, 3, 4, 5, 6);
    average_err.addSample(0.5);
    reset_stats(7);
    EXPECT_EQ(N_data_pts, 7);
    const int counters[] = {N_visit_lfs, N_visit_spl, N_visit_shr, N_visit_pts, N_coord_hts, N_float_ops};
    for (int i = 0; i < 6; i++) EXPECT_EQ(counters[i], i + 1);
    const SampStat *stats[] = {&visit_lfs, &visit_spl, &visit_shr, &visit_nds,  &visit_pts,
                               &coord_hts, &float_ops, &average_err, &rank_err};
    for (const SampStat *s : stats) EXPECT_TRUE(isReset(*s));
}

TEST_F(PerfStats, UpdateStatsFoldsEachCounterIntoItsStatistic) {
    setCounters(3, 4, 5, 6, 7, 8);
    update_stats();
    const struct {
        const char *name;
        const SampStat &stat;
        double sample;
    } folded[] = {
        {"visit_lfs", visit_lfs, 3}, {"visit_spl", visit_spl, 4}, {"visit_shr", visit_shr, 5},
        {"visit_nds", visit_nds, 7},  // leaves and splits; shrinking nodes are not part of it
        {"visit_pts", visit_pts, 6}, {"coord_hts", coord_hts, 7}, {"float_ops", float_ops, 8},
    };
    for (const auto &f : folded) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.stat.sampleCount, 1);
        EXPECT_EQ(f.stat.sum, f.sample);
        EXPECT_EQ(f.stat.minValue, f.sample);
        EXPECT_EQ(f.stat.maxValue, f.sample);
    }
    EXPECT_TRUE(isReset(average_err));
    EXPECT_TRUE(isReset(rank_err));
    EXPECT_EQ(N_visit_lfs, 3);
    EXPECT_EQ(N_visit_spl, 4);
    EXPECT_EQ(N_visit_shr, 5);
    // Counters are not cleared, so a second fold adds the same sample again.
    update_stats();
    EXPECT_EQ(visit_nds.sampleCount, 2);
    EXPECT_EQ(visit_nds.sum, 14);
    EXPECT_EQ(visit_nds.sumSquares, 98);
}

TEST_F(PerfStats, TableHasNineLinesOrElevenWithTheErrorRows) {
    const char *const labels[] = {"    leaf_nodes       ", "    splitting_nodes  ", "    shrinking_nodes  ",
                                  "    total_nodes      ", "    points_visited   ", "    coord_hits/pt    ",
                                  "    floating_ops_(K) ", "    average_error    ", "    rank_error       "};
    for (ZELbool flag : {BOOL_FALSE, BOOL_TRUE, static_cast<ZELbool>(2)}) {
        SCOPED_TRACE("flag " + std::to_string(flag));
        std::string text;
        {
            CoutCapture capture;
            print_stats(flag);
            text = capture.text();
        }
        ASSERT_EQ(text.back(), '\n');
        const std::vector<std::string> lines = linesOf(text);
        const std::size_t rows = flag == BOOL_FALSE ? 7 : 9;
        ASSERT_EQ(lines.size(), rows + 2) << text;
        EXPECT_EQ(lines.front(), kTitleLine);
        EXPECT_EQ(lines.back(), "  )");
        for (std::size_t r = 0; r < rows; r++) {
            SCOPED_TRACE(labels[r]);
            const std::string &row = lines[r + 1];
            ASSERT_EQ(row.substr(0, 21), labels[r]);
            // The number fields end in the same columns as the column titles.
            EXPECT_EQ(row.size(), lines.front().size());
            // The coord_hits/pt row divides by N_data_pts, 0 here, the floating_ops_(K) row by 1000.
            const std::string extremes =
                r == 5 ? "      inf ,      -inf" : r == 6 ? "      100 ,      -100" : kEmptyExtremes;
            EXPECT_TRUE(std::regex_match(row.substr(21), emptyRow(extremes))) << row;
        }
    }
}

TEST_F(PerfStats, WorkedRowAndDivisors) {
    reset_stats(4);
    for (int lfs : {10, 20}) {
        setCounters(lfs, 0, 0, 0, 2 * lfs - 12, 0);  // coordinate hits 8 and 28
        update_stats();
    }
    std::string text;
    {
        CoutCapture capture;
        print_stats(BOOL_FALSE);
        text = capture.text();
    }
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 9u) << text;
    // Mean 15, standard deviation sqrt(50), minimum 10, maximum 20.
    EXPECT_EQ(lines[1], "    leaf_nodes       = [        15 :     7.071 ]<       10 ,        20 >");
    // Hits 8 and 28 over 4 data points: mean 18 / 4, deviation sqrt(200) / 4.
    EXPECT_EQ(lines[6], "    coord_hits/pt    = [       4.5 :     3.536 ]<        2 ,         7 >");
    // Samples of 0 give 0 everywhere.
    EXPECT_EQ(lines[2], "    splitting_nodes  = [         0 :         0 ]<        0 ,         0 >");
}

TEST_F(PerfStats, RowWithoutSamplesShowsTheStartingExtremes) {
    std::string text;
    {
        CoutCapture capture;
        std::cout.precision(4);
        print_one_stat("x", average_err, 1.0);
        text = capture.text();
    }
    ASSERT_EQ(text.substr(0, 1), "x");
    EXPECT_TRUE(std::regex_match(text.substr(1), emptyRow(kEmptyExtremes))) << text;
}

// Every query does 200000 operations, more than the starting minimum:
// the minimum stays 99999.99 and prints as 100 thousand.
TEST_F(PerfStats, SamplesAboveTheStartingMinimumLeaveIt) {
    for (int q = 0; q < 3; q++) {
        reset_counts();
        N_float_ops = 200000;
        update_stats();
    }
    EXPECT_EQ(float_ops.minValue, 99999.99);
    EXPECT_EQ(float_ops.maxValue, 200000);
    std::string text;
    {
        CoutCapture capture;
        print_stats(BOOL_FALSE);
        text = capture.text();
    }
    const std::vector<std::string> lines = linesOf(text);
    ASSERT_EQ(lines.size(), 9u) << text;
    EXPECT_EQ(lines[7], "    floating_ops_(K) = [       200 :         0 ]<      100 ,       200 >");
}

TEST_F(PerfStats, PrecisionIsSixAfterwardsAndFlagsAreLeftAlone) {
    for (int before : {2, 6, 12}) {
        SCOPED_TRACE("precision before " + std::to_string(before));
        std::cout.precision(before);
        std::cout.setf(std::ios::showpos);
        const std::ios::fmtflags flags = std::cout.flags();
        {
            CoutCapture capture;
            print_stats(BOOL_TRUE);
        }
        EXPECT_EQ(std::cout.precision(), 6);
        EXPECT_EQ(std::cout.flags(), flags);
        EXPECT_EQ(std::cout.width(), 0);
        std::cout.unsetf(std::ios::showpos);
    }
}

TEST_F(PerfStats, PrintingChangesNoStatistic) {
    setCounters(3, 1, 0, 9, 2, 5);
    update_stats();
    const SampStat before = visit_pts;
    {
        CoutCapture capture;
        print_stats(BOOL_TRUE);
        print_one_stat("    points_visited   ", visit_pts, 3.0);
    }
    EXPECT_EQ(visit_pts.sampleCount, before.sampleCount);
    EXPECT_EQ(visit_pts.sum, before.sum);
    EXPECT_EQ(visit_pts.minValue, before.minValue);
    EXPECT_EQ(visit_pts.maxValue, before.maxValue);
    EXPECT_EQ(N_visit_pts, 9);
}

}  // namespace
