// The .Call routines behind nn_graph(): every row's neighbours, searched
// as nn_search() (VX_graph_knn, over the selected columns of x) or as an
// index's own rows (VX_index_graph: the k nearest or the rows within a
// radius), turned into the graph's compressed-column matrix or its edge
// list by the graph builder (graph/neighbour_graph.h) without any copy of
// the neighbours in R.
//
// The matrix is allocated in R once the builder has counted its entries,
// so the work goes in two runs of C++ with R's allocation between them;
// the neighbour lists wait for the second run behind an external pointer
// (freed by its finalizer should an R error come between). The rows'
// searches are exactly those of nn_search(), nn_query() and nn_radius()
// with the same arguments, so the graph holds their answers.

#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "graph/neighbour_graph.h"
#include "host/neighbour_job.h"
#include "r/arguments.h"
#include "r/boundary.h"
#include "r/index_view.h"
#include "r/interrupt.h"
#include "r/pointers.h"
#include "r/progress.h"
#include "r/results.h"
#include "r/routines.h"
#include "r/tie_rule.h"

namespace {

// What the two runs share. For the edges of a symmetric graph the matrix
// is made here first (the edges are its entries below the diagonal).
struct GraphWork {
    zel_graph::NeighbourLists lists;
    // The builder of both runs (its count keeps what the fill reads), and
    // the pacer it asks, made once the lists are.
    std::unique_ptr<zel_work::InterruptPacer> pacer;
    std::unique_ptr<zel_graph::GraphBuilder> builder;
    std::vector<int> columnStart;
    std::vector<int> rows;
    std::vector<double> values;
};

// The builder's passes, shown one by one.
void showStep(void *bar, const char *name, long long total) { static_cast<vx_r::ProgressBar *>(bar)->phase(name, total); }

// Hands the memory the searches freed (the tree, its copy of the points)
// back to the system before the graph is allocated: the allocator would
// otherwise keep it, and the process would hold both at once.
void releaseFreedMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void finalizeWork(SEXP holder) { delete static_cast<GraphWork *>(vx_r::takeAddress(holder)); }

GraphWork &workOf(SEXP holder) { return *static_cast<GraphWork *>(R_ExternalPtrAddr(holder)); }

// The graph asked for, from the options symmetrize (0 none, 1 union,
// 2 mutual), weight (0 distance, 1 connectivity, 2 shared count, 3 shared
// Jaccard), output (0 the matrix, 1 the edges) and max_entries (what R's
// result may hold; nn_graph() passes INT_MAX).
struct GraphRequest {
    zel_graph::Symmetrize how;
    zel_graph::Weight weight;
    bool edges;
    int maxEntries;
    int threads;
};

GraphRequest graphRequest(const vx_r::Options &opt, int threads) {
    GraphRequest request;
    request.how = static_cast<zel_graph::Symmetrize>(vx_r::wholeNumber(opt["symmetrize"], "symmetrize", 0, 2));
    request.weight = static_cast<zel_graph::Weight>(vx_r::wholeNumber(opt["weight"], "weight", 0, 3));
    request.edges = vx_r::wholeNumber(opt["output"], "output", 0, 1) == 1;
    request.maxEntries = vx_r::wholeNumber(opt["max_entries"], "max_entries", 0, INT_MAX);
    request.threads = threads;
    return request;
}

// Runs the searches (`search`, which fills the work's lists) and the
// builder's count, leaving the bar's line open for the fill. The matrix's
// column starts go to columnStart (R's, for the matrix) or the work's own
// (for the edges of a symmetric graph, which are then taken from it:
// matrixTooLarge when it cannot be made); the edges of an unsymmetrized
// graph are the lists themselves. False when interrupted.
template <class Search>
bool searchAndCount(SEXP holder, const GraphRequest &request, vx_r::ProgressBar &bar, ZELinterruptPacing pacing,
                    int *columnStart, long long &entries, bool &matrixTooLarge, Search &&search) {
    return vx_r::runInCpp([&] {
        try {
            std::unique_ptr<GraphWork> owned(new GraphWork);
            vx_r::setAddress(holder, owned.get());
            GraphWork &work = *owned.release();
            if (!search(work.lists)) {
                bar.finish(false);
                return false;
            }
            const int n = work.lists.rows();
            work.pacer.reset(new zel_work::InterruptPacer(pacing, vx_r::ProgressBar::interrupted, &bar));
            work.builder.reset(new zel_graph::GraphBuilder(work.lists, request.how, request.threads, *work.pacer));
            zel_graph::GraphBuilder &builder = *work.builder;
            builder.onStep(showStep, &bar);
            bool done = builder.prepare(request.weight);
            if (done && request.edges && request.how == zel_graph::Symmetrize::None) {
                entries = static_cast<long long>(work.lists.row.size());
            } else if (done) {
                int *starts = columnStart;
                if (request.edges) {
                    work.columnStart.resize(static_cast<std::size_t>(n) + 1);
                    starts = work.columnStart.data();
                }
                done = builder.count(starts, entries);
                if (done && request.edges && entries > request.maxEntries) {
                    // No matrix to take the edges from: refused as the matrix.
                    matrixTooLarge = true;
                } else if (done && request.edges) {
                    work.rows.resize(static_cast<std::size_t>(entries));
                    work.values.resize(static_cast<std::size_t>(entries));
                    done = builder.fill(starts, work.rows.data(), work.values.data(), request.weight);
                    entries /= 2;  // no row is its own neighbour: each pair twice
                }
            }
            if (!done) bar.finish(false);
            return done;
        } catch (...) {
            bar.finish(false);
            throw;
        }
    });
}

// After searchAndCount: the graph in R, as list(p, i, x) of the
// compressed-column matrix or list(from, to, value) of the edges (1-based
// rows). columnStart is the protected p of the matrix (unused for edges).
SEXP assemble(SEXP holder, SEXP columnStart, const GraphRequest &request, vx_r::ProgressBar &bar,
              long long entries, bool matrixTooLarge) {
    if (entries > request.maxEntries) {
        finalizeWork(holder);
        if (request.edges && !matrixTooLarge)
            vx_r::refuse("the graph has %.0f edges, more than the %d rows a data frame made here holds: ask for fewer "
                         "neighbours (a smaller `k` or `radius`)",
                         static_cast<double>(entries), request.maxEntries);
        vx_r::refuse("the graph has %.0f entries, more than the %d a dgCMatrix holds: ask for fewer neighbours (a "
                     "smaller `k` or `radius`)",
                     static_cast<double>(entries), request.maxEntries);
    }
    const R_xlen_t count = static_cast<R_xlen_t>(entries);
    SEXP first = PROTECT(Rf_allocVector(INTSXP, count));
    SEXP second = PROTECT(Rf_allocVector(request.edges ? INTSXP : REALSXP, count));
    SEXP third = PROTECT(request.edges ? Rf_allocVector(REALSXP, count) : R_NilValue);
    const bool finished = vx_r::runInCpp([&] {
        return vx_r::showing(bar, [&] {
            GraphWork &work = workOf(holder);
            zel_graph::GraphBuilder &builder = *work.builder;
            if (!request.edges) return builder.fill(INTEGER(columnStart), INTEGER(first), REAL(second), request.weight);
            if (request.how == zel_graph::Symmetrize::None)
                return builder.listEdges(INTEGER(first), INTEGER(second), REAL(third), request.weight, 1);
            bar.phase("listing edges", static_cast<long long>(work.rows.size() / 2));
            zel_graph::lowerEdges(work.lists.rows(), work.columnStart.data(), work.rows.data(), work.values.data(),
                                  INTEGER(first), INTEGER(second), REAL(third), 1);
            return true;
        });
    });
    finalizeWork(holder);
    if (!finished) {
        UNPROTECT(3);
        Rf_onintr();
    }
    SEXP result = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    const char *const labels[2][3] = {{"p", "i", "x"}, {"from", "to", "value"}};
    SEXP parts[2][3] = {{columnStart, first, second}, {first, second, third}};
    const int form = request.edges ? 1 : 0;
    for (int j = 0; j < 3; j++) {
        SET_VECTOR_ELT(result, j, parts[form][j]);
        SET_STRING_ELT(names, j, Rf_mkChar(labels[form][j]));
    }
    Rf_setAttrib(result, R_NamesSymbol, names);
    UNPROTECT(5);
    return result;
}

// The graph's run from its request on: the holder of the work, R's column
// starts, the search, the count, the matrix or the edges.
template <class Search>
SEXP graph(int n, const GraphRequest &request, vx_r::ProgressBar &bar, ZELinterruptPacing pacing, Search &&search,
           const double *capped = nullptr) {
    SEXP holder = PROTECT(vx_r::makePointer(vx_r::PointerKind::GraphWork, R_NilValue, finalizeWork));
    SEXP columnStart = PROTECT(request.edges ? R_NilValue : Rf_allocVector(INTSXP, static_cast<R_xlen_t>(n) + 1));
    long long entries = 0;
    bool matrixTooLarge = false;
    int *starts = request.edges ? nullptr : INTEGER(columnStart);
    if (!searchAndCount(holder, request, bar, pacing, starts, entries, matrixTooLarge, search)) {
        finalizeWork(holder);
        UNPROTECT(2);
        Rf_onintr();
    }
    SEXP result = PROTECT(assemble(holder, columnStart, request, bar, entries, matrixTooLarge));
    if (capped != nullptr) Rf_setAttrib(result, Rf_install("capped"), Rf_ScalarReal(*capped));
    UNPROTECT(3);
    return result;
}

}  // namespace

extern "C" SEXP VX_graph_knn(SEXP x, SEXP columns, SEXP options) {
    static const char *const taken[] = {"k", "eps", "bd_tree", "split", "shrink", "bucket_size", "search",
                                        "threads", "progress", "symmetrize", "weight", "output", "max_entries",
                                        "report_zero", "drop_self", "max_distance", "metric", "p", nullptr};
    const vx_r::Options opt(options, "VX_graph_knn", taken);
    // Coordinates are bounded by the metric the job measures.
    const ZELmetric metric = vx_r::metric(opt);
    const vx_r::Columns read = vx_r::readColumns(x, columns, "x", metric);
    const int n = read.n;
    const int kk = vx_r::neighbourCount(opt, n);
    const zel_host::NeighbourJob::TreeConfig tree = vx_r::jobTree(opt);
    // nn_search()'s own search, its answers written row by row as the
    // graph reads them.
    const vx_r::JobSearch job = vx_r::jobSearch(opt, metric, tree.threads, true);
    ZELallKnnOptions search = job.search;
    search.euclidean = true;
    const bool self = job.dropSelf;
    const GraphRequest request = graphRequest(opt, tree.threads);
    vx_r::ProgressBar bar(vx_r::progressDelay(opt["progress"], "VX_graph_knn"));
    ZELinterruptPacing pacing;
    bar.hook(pacing);
    search.pacing = pacing;
    const vx_r::Columns coords = read;
    // The neighbours the distance bound kept from the rows (as nn_search()
    // warns of them): a row short of min(k, its other rows, less those at
    // distance 0 when they are left out) had some beyond it.
    double capped = 0;
    return graph(n, request, bar, pacing, [&](zel_graph::NeighbourLists &lists) {
        // The rows' own searches that keep distance 0 ask for one more, to
        // drop the row itself (as nn_search() with exclude = "self").
        const int asked = self ? std::min(kk + 1, n) : kk;
        const std::size_t slots = static_cast<std::size_t>(n) * static_cast<std::size_t>(asked);
        std::vector<ZELidx> idx(slots);
        std::vector<double> dist(slots);
        std::vector<ZELidx> rowOf;
        std::vector<int> zeros(static_cast<std::size_t>(n), 0);
        {
            zel_host::NeighbourJob job(coords.values, coords.dim, n);
            bar.phase("building tree");
            if (!job.build(tree, vx_r::ProgressBar::interrupted, &bar)) return false;
            bar.phase("searching", n);
            // The job's points, in the tree's leaf order, answered as
            // themselves: the lists are in the points' numbering.
            if (!zelAllKnn(job.tree(), asked, idx.data(), dist.data(), search, vx_r::ProgressBar::interrupted, &bar))
                return false;
            if (!search.reportZero && std::find(idx.begin(), idx.end(), NO_INDEX) != idx.end()) {
                std::vector<ZELpoint> made;
                if (!vx_r::countOthersAtZero(job.tree(), job.pointArray(made), n, search.threads, zeros.data(),
                                             vx_r::ProgressBar::interrupted, &bar))
                    return false;
            }
            rowOf.assign(job.rowOf().begin(), job.rowOf().end());
        }
        releaseFreedMemory();
        lists = self ? zel_graph::fromSlotsWithoutSelf(std::move(idx), std::move(dist), n, asked, kk)
                     : zel_graph::fromSlots(std::move(idx), std::move(dist), n, kk);
        if (lists.row.size() < static_cast<std::size_t>(n) * static_cast<std::size_t>(kk))
            for (int p = 0; p < n; p++)
                capped += std::min(kk, n - 1 - zeros[static_cast<std::size_t>(p)]) - lists.size(p);
        lists.rowOf = std::move(rowOf);
        return true;
    }, &capped);
}

extern "C" SEXP VX_index_graph(SEXP ptr, SEXP options) {
    static const char *const taken[] = {"k", "radius", "eps", "search", "threads", "progress", "report_zero",
                                        "drop_self", "max_distance", "symmetrize", "weight", "output",
                                        "max_entries", "metric", "p", "ties", nullptr};
    const vx_r::Options opt(options, "VX_index_graph", taken);
    const vx_r::Ties rule = vx_r::ties(opt);
    vx_r::ProgressBar bar(vx_r::progressDelay(opt["progress"], "VX_index_graph"));
    const vx_r::IndexView index = vx_r::indexView(ptr);
    const int n = index.n;
    // k 0: the rows within `radius` (NULL for a k-nearest graph).
    char kRange[96];
    std::snprintf(kRange, sizeof kRange, "0 (a radius graph) and the index's %d rows", n);
    const int kk = vx_r::wholeNumber(opt["k"], "k", 0, n, kRange);
    const bool byRadius = kk == 0;
    if (byRadius == Rf_isNull(opt["radius"]))
        vx_r::refuse("VX_index_graph: give either k above 0 or a radius, not %s", byRadius ? "neither" : "both");
    const ZELmetric metric = vx_r::metric(opt);
    vx_r::checkTreeMagnitude(*index.tree, metric, "the index");
    const double radius = byRadius ? vx_r::bound(opt["radius"], "radius", 0, false) : 0;
    const double cap = vx_r::bound(opt["max_distance"], "max_distance", 0, true);
    if (byRadius && cap != R_PosInf)
        vx_r::refuse("`max_distance` applies to k-nearest graphs; a radius graph is bounded by its radius");
    const bool self = vx_r::flag(opt["drop_self"], "drop_self");
    ZELqueryOptions search;
    search.eps = vx_r::eps(opt["eps"]);
    search.search = vx_r::searchKind(opt["search"], true);
    search.threads = vx_r::threads(opt["threads"]);
    search.reportZero = vx_r::flag(opt["report_zero"], "report_zero");
    search.metric = metric;
    search.maxDist = vx_r::powered(metric, cap);
    search.euclidean = true;
    search.unfilledIsMaxDist = false;
    const GraphRequest request = graphRequest(opt, search.threads);
    ZELinterruptPacing pacing;
    bar.hook(pacing);
    search.pacing = pacing;
    // As VX_graph_knn's, for a k-nearest graph: a point short of
    // min(k, its other points, less those at distance 0 when they are
    // left out) had some beyond the bound.
    double capped = 0;
    return graph(n, request, bar, pacing, [&](zel_graph::NeighbourLists &lists) {
        bar.phase("searching", n);
        // The tree's own points as the queries, in its numbering: the lists
        // are in the points' numbering, point p being row rowOf[p].
        ZELpointArray points = index.tree->points;
        // What the lists left short: false when Ctrl-C stopped the count.
        // A list never holds more than its row's others (those at distance
        // 0 left out unless reported), only more than k under ties = "all".
        const auto countCapped = [&]() {
            if (lists.row.size() >= static_cast<std::size_t>(n) * static_cast<std::size_t>(kk)) return true;
            std::vector<int> zeros(static_cast<std::size_t>(n), 0);
            if (!search.reportZero && !vx_r::countOthersAtZero(*index.tree, points, n, search.threads, zeros.data(),
                                                               vx_r::ProgressBar::interrupted, &bar))
                return false;
            for (int p = 0; p < n; p++)
                capped += std::max(0, std::min(kk, n - 1 - zeros[static_cast<std::size_t>(p)]) - lists.size(p));
            return true;
        };
        if (byRadius) {
            ZELradiusLists found;
            // The closed bound of nn_radius(): every row at a reported
            // distance of `radius` is a neighbour.
            const ZELdist bound = vx_r::radiusBound(metric, radius, false);
            if (!zelQueryRadius(*index.tree, points, n, bound, 0, &found, nullptr, search,
                                vx_r::ProgressBar::interrupted, &bar))
                return false;
            lists = zel_graph::fromRadius(std::move(found), self, metric);
        } else if (rule != vx_r::Ties::Tree) {
            // The lists in the points' numbering, ordered by the rows.
            const int width = std::min(kk + (self ? 2 : 1), n);
            const std::size_t slots = static_cast<std::size_t>(n) * static_cast<std::size_t>(width);
            std::vector<ZELidx> idx(slots);
            std::vector<double> dist(slots);
            ZELqueryOptions asked = search;
            asked.unfilledIndex = NO_INDEX;
            if (!zelQueryKnn(*index.tree, points, n, width, idx.data(), dist.data(), asked,
                             vx_r::ProgressBar::interrupted, &bar))
                return false;
            lists.start.assign(1, 0);
            const vx_r::TieSearch with{index.tree, search, nullptr, index.rowOf};
            const bool done = vx_r::resolveTies(
                with, rule, n, kk, width, idx.data(), dist.data(), [points](int q) { return points[q]; },
                [self](int q) { return self ? static_cast<ZELidx>(q) : NO_INDEX; },
                [&lists](int, const vx_r::Neighbour *answer, int count) {
                    for (int j = 0; j < count; j++) {
                        lists.row.push_back(answer[j].id);
                        lists.dist.push_back(answer[j].dist);
                    }
                    lists.start.push_back(lists.row.size());
                },
                vx_r::ProgressBar::interrupted, &bar);
            if (!done || !countCapped()) return false;
        } else {
            // The points' own searches that keep distance 0 ask for one
            // more, to drop the point itself (as nn_search() with exclude =
            // "self").
            const int asked = self ? std::min(kk + 1, n) : kk;
            const std::size_t slots = static_cast<std::size_t>(n) * static_cast<std::size_t>(asked);
            std::vector<ZELidx> idx(slots);
            std::vector<double> dist(slots);
            if (!zelQueryKnn(*index.tree, points, n, asked, idx.data(), dist.data(), search,
                             vx_r::ProgressBar::interrupted, &bar))
                return false;
            lists = self ? zel_graph::fromSlotsWithoutSelf(std::move(idx), std::move(dist), n, asked, kk)
                         : zel_graph::fromSlots(std::move(idx), std::move(dist), n, kk);
            if (!countCapped()) return false;
        }
        releaseFreedMemory();
        lists.rowOf.assign(index.rowOf, index.rowOf + n);
        return true;
    }, byRadius ? nullptr : &capped);
}

// The graph of neighbour lists found elsewhere (a cluster index's shards):
// row r's neighbours are the counts[r] entries of rows (1-based) and dist
// that follow row r - 1's. Checked, since the builder trusts its lists:
// every row in range, none its own neighbour or listed twice by it, every
// distance a number of at least 0.
extern "C" SEXP VX_graph_lists(SEXP counts, SEXP rows, SEXP dist, SEXP options) {
    static const char *const taken[] = {"threads", "progress", "symmetrize", "weight", "output", "max_entries",
                                        nullptr};
    const vx_r::Options opt(options, "VX_graph_lists", taken);
    if (TYPEOF(counts) != INTSXP || XLENGTH(counts) < 1 || XLENGTH(counts) > INT_MAX)
        vx_r::refuse("VX_graph_lists: `counts` must be an integer vector of one count per row");
    if (TYPEOF(rows) != INTSXP || TYPEOF(dist) != REALSXP || XLENGTH(rows) != XLENGTH(dist))
        vx_r::refuse("VX_graph_lists: `rows` and `dist` must be an integer and a double vector of one length");
    const int n = static_cast<int>(XLENGTH(counts));
    const int *count = INTEGER(counts);
    const int *row = INTEGER(rows);
    const double *distance = REAL(dist);
    const R_xlen_t entries = XLENGTH(rows);
    zel_graph::NeighbourLists given;
    given.start.assign(static_cast<std::size_t>(n) + 1, 0);
    // R's memory, as a refusal below jumps over this frame.
    int *seenBy = reinterpret_cast<int *>(R_alloc(static_cast<std::size_t>(n), sizeof(int)));
    std::fill(seenBy, seenBy + n, -1);
    R_xlen_t at = 0;
    for (int r = 0; r < n; r++) {
        if (count[r] == NA_INTEGER || count[r] < 0 || count[r] > entries - at)
            vx_r::refuse("VX_graph_lists: the counts must be at least 0 and add up to the %lld entries",
                         static_cast<long long>(entries));
        for (int j = 0; j < count[r]; j++, at++) {
            const int to = row[at];
            if (to == NA_INTEGER || to < 1 || to > n || to - 1 == r || seenBy[to - 1] == r)
                vx_r::refuse("VX_graph_lists: row %d's neighbours must be other rows between 1 and %d, each once", r + 1,
                             n);
            seenBy[to - 1] = r;
            if (!(distance[at] >= 0))
                vx_r::refuse("VX_graph_lists: the distances must be numbers of at least 0");
        }
        given.start[static_cast<std::size_t>(r) + 1] = static_cast<std::size_t>(at);
    }
    if (at != entries)
        vx_r::refuse("VX_graph_lists: the counts must add up to the %lld entries", static_cast<long long>(entries));
    const int threads = vx_r::threads(opt["threads"]);
    const GraphRequest request = graphRequest(opt, threads);
    vx_r::ProgressBar bar(vx_r::progressDelay(opt["progress"], "VX_graph_lists"));
    ZELinterruptPacing pacing;
    bar.hook(pacing);
    return graph(n, request, bar, pacing, [&](zel_graph::NeighbourLists &lists) {
        lists.start = std::move(given.start);
        lists.row.assign(row, row + entries);
        for (ZELidx &to : lists.row) to -= 1;
        lists.dist.assign(distance, distance + entries);
        return true;
    });
}
