// Per-query performance counters and their sample statistics. The library
// never counts by itself: callers increment the counters and fold them.

#include <cmath>
#include <iomanip>
#include <ostream>

#include "geometry/reporting.h"
#include "veltharix.h"

// Plain global counters hold the work of the current query, and global accumulators hold the
// statistics over many queries. A caller runs reset_stats once per batch, then for each query
// reset_counts, the search and update_stats, and finally print_stats. Folding does not clear the
// counters, so skipping reset_counts would carry one query's work into the next sample. Nothing
// here is locked.
int N_visit_lfs = 0;
int N_visit_spl = 0;
int N_visit_shr = 0;
int N_visit_pts = 0;
int N_coord_hts = 0;
int N_float_ops = 0;
int N_data_pts = 0;

SampStat visit_lfs, visit_spl, visit_shr, visit_nds, visit_pts, coord_hts, float_ops, average_err, rank_err;

namespace {

// Finite starting extremes: a sample replaces them only when it lies inside.
const double kStartMin = 99999.99;
const double kStartMax = -99999.99;
const int kTableWidth = 9;
const int kTablePrecision = 4;
const int kRestoredPrecision = 6;

}  // namespace

// The extremes start crossed, minimum above maximum, so a first sample between them sets both.
void SampStat::reset() {
    sampleCount = 0;
    sum = 0;
    sumSquares = 0;
    minValue = kStartMin;
    maxValue = kStartMax;
}

void SampStat::addSample(double x) {
    sampleCount++;
    sum += x;
    sumSquares += x * x;
    if (x < minValue) minValue = x;
    if (x > maxValue) maxValue = x;
}

// N_data_pts stays, since it describes the data set and not one query.
void reset_counts() {
    N_visit_lfs = 0;
    N_visit_spl = 0;
    N_visit_shr = 0;
    N_visit_pts = 0;
    N_coord_hts = 0;
    N_float_ops = 0;
}

// Leaves the per-query counters as they are; reset_counts clears those.
void reset_stats(int dataPts) {
    N_data_pts = dataPts;
    visit_lfs.reset();
    visit_spl.reset();
    visit_shr.reset();
    visit_nds.reset();
    visit_pts.reset();
    coord_hts.reset();
    float_ops.reset();
    average_err.reset();
    rank_err.reset();
}

// Adds one sample per accumulator, except average_err and rank_err, which callers must feed
// themselves.
void update_stats() {
    visit_lfs.addSample(static_cast<double>(N_visit_lfs));
    // Shrinking nodes are not in this total; they appear only in visit_shr.
    visit_nds.addSample(static_cast<double>(N_visit_lfs + N_visit_spl));
    visit_spl.addSample(static_cast<double>(N_visit_spl));
    visit_shr.addSample(static_cast<double>(N_visit_shr));
    visit_pts.addSample(static_cast<double>(N_visit_pts));
    coord_hts.addSample(static_cast<double>(N_coord_hts));
    float_ops.addSample(static_cast<double>(N_float_ops));
}

void print_one_stat(const char *title, SampStat s, double div) {
    const double mean = s.sum / s.sampleCount;
    // Sample deviation from the running sums: samples 2 and 4 give sum 6 and squares 20, so (20 -
    // 36/2) / 1 = 2 and the root is about 1.414. A single sample gives 0/0, which prints as NaN.
    const double stdDev =
        std::sqrt((s.sumSquares - s.sum * s.sum / s.sampleCount) / static_cast<double>(s.sampleCount - 1));
    std::ostream &out = zel_report::consoleOut();
    out << title << "= [ ";
    // The width lasts for one output item, so it is set again before each number.
    out << std::setw(kTableWidth) << mean / div << " : ";
    out << std::setw(kTableWidth) << stdDev / div << " ]<";
    out << std::setw(kTableWidth) << s.minValue / div << " , ";
    out << std::setw(kTableWidth) << s.maxValue / div << " >\n";
}

void print_stats(ZELbool validate) {
    std::ostream &out = zel_report::consoleOut();
    out.precision(kTablePrecision);
    out << "  (Performance stats: " << " [      mean :    stddev ]<      min ,       max >\n";
    print_one_stat("    leaf_nodes       ", visit_lfs, 1.0);
    print_one_stat("    splitting_nodes  ", visit_spl, 1.0);
    print_one_stat("    shrinking_nodes  ", visit_shr, 1.0);
    print_one_stat("    total_nodes      ", visit_nds, 1.0);
    print_one_stat("    points_visited   ", visit_pts, 1.0);
    // Dividing by the data set size turns hits per query into hits per point: a mean of 500 over
    // 1000 points prints as 0.5.
    print_one_stat("    coord_hits/pt    ", coord_hts, static_cast<double>(N_data_pts));
    print_one_stat("    floating_ops_(K) ", float_ops, 1000.0);
    if (validate != BOOL_FALSE) {
        print_one_stat("    average_error    ", average_err, 1.0);
        print_one_stat("    rank_error       ", rank_err, 1.0);
    }
    // Precision persists on the shared stream, so it is set back to a fixed 6, whatever it was
    // before.
    out.precision(kRestoredPrecision);
    out << "  )\n";
}
