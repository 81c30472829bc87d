// The .Call routine behind nn_search(): get_NN's job over the selected
// columns of x, read where R holds them, answered by zelAllKnn on the
// threads asked for, results written once into R's column-major matrices;
// with count_zeros, when slots stay empty, also each row's number of other
// rows at distance 0 (NULL otherwise). Every exclusion rule, cap and
// metric of nn_search() is this one job's: report_zero with drop_self
// leaves out only the row itself.
// nn_search() validates every argument first and explains its refusals;
// a direct call gets the same checks from r/arguments.h.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

#include "host/neighbour_job.h"
#include "host/allocation_failure.h"
#include "r/arguments.h"
#include "r/boundary.h"
#include "r/interrupt.h"
#include "r/large_pages.h"
#include "r/progress.h"
#include "r/results.h"
#include "r/routines.h"
#include "r/tie_rule.h"

namespace {

// The job's search asked for one neighbour more than k (all the others at
// most), its answers completed by the tie rule and handed to emit row by
// row. The job reports rows; its queries are its points. The completing
// radius searches leave out what the job leaves out and stop at its cap:
// under the zero rule each row is already out of its own answer; with
// `self` (reportZero, the row itself dropped) one more slot is asked for
// and the row left out by the rule.
bool queryAllByRule(zel_host::NeighbourJob &job, int n, int k, bool self, const ZELallKnnOptions &search,
                    vx_r::Ties rule, const vx_r::TieEmit &emit, vx_r::ProgressBar &bar) {
    const int width = std::min(k + (self ? 2 : 1), n);
    ZELallKnnOptions asked = search;
    asked.columnMajor = false;
    asked.indexBase = 0;
    asked.unfilledIndex = NO_INDEX;
    const std::size_t slots = static_cast<std::size_t>(n) * static_cast<std::size_t>(width);
    std::vector<ZELidx> ids(slots);
    std::vector<double> dist(slots);
    if (!job.queryAll(width, asked, ids.data(), dist.data(), vx_r::ProgressBar::interrupted, &bar)) return false;
    const zel_host::NeighbourJob::Rows &rowOf = job.rowOf();
    std::vector<int> pointOfRow(static_cast<std::size_t>(n));
    for (int i = 0; i < n; i++) pointOfRow[static_cast<std::size_t>(rowOf[static_cast<std::size_t>(i)])] = i;
    vx_r::TieSearch with{&job.tree(), ZELqueryOptions(), rowOf.data(), nullptr};
    with.search.threads = search.threads;
    with.search.metric = search.metric;
    with.search.reportZero = search.reportZero;
    with.search.maxDist = search.maxDist;
    with.search.pacing = search.pacing;
    return vx_r::resolveTies(
        with, rule, n, k, width, ids.data(), dist.data(),
        [&](int r) { return const_cast<ZELpoint>(job.point(pointOfRow[static_cast<std::size_t>(r)])); },
        [self](int r) { return self ? static_cast<ZELidx>(r) : NO_INDEX; }, emit, vx_r::ProgressBar::interrupted,
        &bar);
}

// Each row's others at distance 0, by row, for the capped-slot warning.
bool zerosByRow(zel_host::NeighbourJob &job, int n, int threads, int *zerosOut, vx_r::ProgressBar &bar) {
    std::vector<int> byPoint(static_cast<std::size_t>(n));
    std::vector<ZELpoint> made;
    if (!vx_r::countOthersAtZero(job.tree(), job.pointArray(made), n, threads, byPoint.data(),
                                 vx_r::ProgressBar::interrupted, &bar))
        return false;
    for (int i = 0; i < n; i++) zerosOut[job.rowOf()[static_cast<std::size_t>(i)]] = byPoint[static_cast<std::size_t>(i)];
    return true;
}

// ties = "all": list(index, distance, zeros) as VX_all_knn's, the index and
// distance each row's list (as nn_radius() answers), its zeros counted when
// a list is shorter than k.
SEXP allTied(const double **coords, int dim, int n, int k, const zel_host::NeighbourJob::TreeConfig &tree,
             bool self, ZELallKnnOptions search, bool countZeros, vx_r::ProgressBar &bar) {
    SEXP holder = PROTECT(vx_r::tieListsHolder());
    SEXP zeros = PROTECT(countZeros ? Rf_allocVector(INTSXP, n) : R_NilValue);
    int *zerosOut = countZeros ? INTEGER(zeros) : nullptr;
    bool counted = false;
    const bool finished = vx_r::runInCpp([&] {
        return vx_r::showing(bar, [&] {
            vx_r::TieLists &lists = vx_r::tieListsOf(holder);
            zel_host::NeighbourJob job(coords, dim, n, tree.threads);
            bar.phase("building tree");
            if (!job.build(tree, vx_r::ProgressBar::interrupted, &bar)) return false;
            bar.phase("searching", n);
            bar.hook(search.pacing);
            if (!queryAllByRule(job, n, k, self, search, vx_r::Ties::All, vx_r::appendTo(lists), bar)) return false;
            bool shorter = false;
            for (int r = 0; r < n && !shorter; r++)
                shorter = lists.start[static_cast<std::size_t>(r) + 1] - lists.start[static_cast<std::size_t>(r)] <
                          static_cast<std::size_t>(k);
            if (!countZeros || !shorter) return true;
            counted = zerosByRow(job, n, search.threads, zerosOut, bar);
            return counted;
        });
    });
    if (!finished) {
        UNPROTECT(2);
        Rf_onintr();
    }
    SEXP lists = PROTECT(vx_r::tieListsResult(holder));
    SEXP result = vx_r::knnResult(VECTOR_ELT(lists, 0), VECTOR_ELT(lists, 1), counted ? zeros : R_NilValue);
    UNPROTECT(3);
    return result;
}

// Every row's answer without its own row, from the job's answers with
// reportZero (each row among its own neighbours, at distance 0): asked for
// one more, then dropped (vx_r::writeWithoutSelf), as an index's rows'
// own searches do it.
bool queryAllWithoutSelf(zel_host::NeighbourJob &job, int n, int k, ZELallKnnOptions search, int *indexOut,
                         double *distanceOut, vx_r::ProgressBar &bar) {
    const int asked = k + 1 < n ? k + 1 : n;
    const std::size_t stride = static_cast<std::size_t>(asked);
    std::vector<ZELidx> found(static_cast<std::size_t>(n) * stride);
    std::vector<ZELdist> foundDist(found.size());
    search.columnMajor = false;
    search.indexBase = 0;
    search.unfilledIndex = NO_INDEX;
    if (!job.queryAll(asked, search, found.data(), foundDist.data(), vx_r::ProgressBar::interrupted, &bar))
        return false;
    for (int r = 0; r < n; r++) {
        const std::size_t at = static_cast<std::size_t>(r) * stride;
        vx_r::writeWithoutSelf(&found[at], &foundDist[at], asked, r, k, static_cast<std::size_t>(r),
                               static_cast<std::size_t>(n), indexOut, distanceOut);
    }
    return true;
}

}  // namespace

extern "C" SEXP VX_all_knn(SEXP x, SEXP columns, SEXP options) {
    static const char *const taken[] = {"k", "eps", "bd_tree", "split", "shrink", "bucket_size", "search", "threads",
                                        "progress", "count_zeros", "report_zero", "drop_self",
                                        "max_distance", "metric", "p", "ties", nullptr};
    const vx_r::Options opt(options, "VX_all_knn", taken);
    // Coordinates are bounded by the metric the job measures.
    const ZELmetric metric = vx_r::metric(opt);
    const vx_r::Columns read = vx_r::readColumns(x, columns, "x", metric);
    const int n = read.n;
    const int dim = read.dim;
    const double **coords = read.values;
    const int kk = vx_r::neighbourCount(opt, n);
    vx_r::checkResultSize(n, kk, "nrow(x)");

    const zel_host::NeighbourJob::TreeConfig tree = vx_r::jobTree(opt);
    const vx_r::JobSearch job = vx_r::jobSearch(opt, metric, tree.threads);
    ZELallKnnOptions search = job.search;
    const bool self = job.dropSelf;
    search.columnMajor = true;
    search.indexBase = 1;
    search.euclidean = true;
    search.unfilledIndex = NA_INTEGER;
    search.unfilledDist = NA_REAL;
    const bool countZeros = vx_r::flag(opt["count_zeros"], "count_zeros");
    const vx_r::Ties rule = vx_r::ties(opt);
    vx_r::ProgressBar bar(vx_r::progressDelay(opt["progress"], "VX_all_knn"));
    if (rule == vx_r::Ties::All) return allTied(coords, dim, n, kk, tree, self, search, countZeros, bar);

    SEXP index = PROTECT(vx_r::resultMatrix(INTSXP, n, kk, sizeof(int)));
    SEXP distance = PROTECT(vx_r::resultMatrix(REALSXP, n, kk, sizeof(double)));
    SEXP zeros = PROTECT(countZeros ? Rf_allocVector(INTSXP, n) : R_NilValue);
    int *zerosOut = countZeros ? INTEGER(zeros) : nullptr;
    bool counted = false;
    int *indexOut = INTEGER(index);
    double *distanceOut = REAL(distance);
    const std::size_t slots = static_cast<std::size_t>(n) * static_cast<std::size_t>(kk);
    vx_r::preferLargePages(indexOut, slots * sizeof(int));
    vx_r::preferLargePages(distanceOut, slots * sizeof(double));
    const bool finished = vx_r::runInCpp([&] {
        return vx_r::showing(bar, [&] {
            zel_host::NeighbourJob job(coords, dim, n, tree.threads);
            bar.phase("building tree");
            if (!job.build(tree, vx_r::ProgressBar::interrupted, &bar)) return false;
            bar.phase("searching", n);
            bar.hook(search.pacing);
            // Asked of R directly, not through the bar: the phase's checks
            // (see ProgressBar::interrupted) are the searches' own.
            if (!vx_r::faultIn(indexOut, slots * sizeof(int), vx_r::userInterrupted, nullptr) ||
                !vx_r::faultIn(distanceOut, slots * sizeof(double), vx_r::userInterrupted, nullptr))
                return false;
            if (rule == vx_r::Ties::Row
                    ? !queryAllByRule(job, n, kk, self, search, rule, vx_r::writeSlots(n, kk, indexOut, distanceOut),
                                      bar)
                : self ? !queryAllWithoutSelf(job, n, kk, search, indexOut, distanceOut, bar)
                       : !job.queryAll(kk, search, indexOut, distanceOut, vx_r::ProgressBar::interrupted, &bar))
                return false;
            if (!countZeros || std::find(indexOut, indexOut + slots, NA_INTEGER) == indexOut + slots) return true;
            // Slots are empty: the caller tells those the bound emptied from
            // those no row could fill, by the rows at distance 0 of each.
            counted = zerosByRow(job, n, search.threads, zerosOut, bar);
            return counted;
        });
    });
    if (!finished) {
        UNPROTECT(3);
        Rf_onintr();
    }
    SEXP result = vx_r::knnResult(index, distance, counted ? zeros : R_NilValue);
    UNPROTECT(3);
    return result;
}
