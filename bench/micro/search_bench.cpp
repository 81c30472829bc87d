// Searches: the standard search, the priority search and the bd-tree, each
// answering every data point's k nearest others (the get_NN workload), and
// get_NN's own job end to end.

#include <vector>

#include <benchmark/benchmark.h>

#include "host/neighbour_job.h"
#include "micro_data.h"

namespace {

// The first `queries` data points searched in index order, k = state arg.
template <class Tree, class Search>
void searchAll(benchmark::State &state, Tree &tree, const micro::Points &data, int k, Search search) {
    // At most 20000 rows are searched: sets of 100000 and 1000000 points both get 20000 queries,
    // while a set of 500 would get 500.
    const int queries = data.n() < 20000 ? data.n() : 20000;
    std::vector<ZELidx> idx(k);
    std::vector<ZELdist> dist(k);
    for (auto _ : state) {
        for (int r = 0; r < queries; r++) {
            // One pair of k-entry buffers serves all the queries, each answer overwriting the
            // last.
            search(tree, data.pts()[r], k, idx.data(), dist.data());
            benchmark::DoNotOptimize(dist.data());
        }
    }
    state.SetItemsProcessed(state.iterations() * queries);
}

// Args: n, dim, k.
void BM_StandardSearch(benchmark::State &state) {
    micro::Points data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Built before searchAll enters the timed loop, so only the searches are measured.
    ZELkd_tree tree(data.pts(), data.n(), data.dim(), 1, SPLIT_DEFAULT);
    searchAll(state, tree, data, static_cast<int>(state.range(2)),
              [](ZELkd_tree &t, ZELpoint q, int k, ZELidx *i, ZELdist *d) { t.zelkSearch(q, k, i, d, 0.0); });
}
BENCHMARK(BM_StandardSearch)
    ->ArgNames({"n", "dim", "k"})
    ->ArgsProduct({{100000, 1000000}, {3}, {1, 10}})
    ->Args({100000, 8, 10})
    ->Unit(benchmark::kMillisecond);

// Both settings, 3 and 8 dimensions at n 100000 and k 10, also occur in BM_StandardSearch, and the
// fixed seed gives the same points, so the times compare directly.
void BM_PrioritySearch(benchmark::State &state) {
    micro::Points data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ZELkd_tree tree(data.pts(), data.n(), data.dim(), 1, SPLIT_DEFAULT);
    searchAll(state, tree, data, static_cast<int>(state.range(2)),
              [](ZELkd_tree &t, ZELpoint q, int k, ZELidx *i, ZELdist *d) { t.zelkPriSearch(q, k, i, d, 0.0); });
}
BENCHMARK(BM_PrioritySearch)
    ->ArgNames({"n", "dim", "k"})
    ->ArgsProduct({{100000}, {3, 8}, {10}})
    ->Unit(benchmark::kMillisecond);

void BM_BdTreeSearch(benchmark::State &state) {
    micro::Points data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    // Points, leaf size and split rule match the kd-tree benchmarks, leaving the tree type as the
    // difference.
    ZELbd_tree tree(data.pts(), data.n(), data.dim(), 1, SPLIT_DEFAULT, SHRINK_DEFAULT);
    searchAll(state, tree, data, static_cast<int>(state.range(2)),
              [](ZELbd_tree &t, ZELpoint q, int k, ZELidx *i, ZELdist *d) { t.zelkSearch(q, k, i, d, 0.0); });
}
BENCHMARK(BM_BdTreeSearch)
    ->ArgNames({"n", "dim", "k"})
    ->ArgsProduct({{100000}, {3}, {10}})
    ->Unit(benchmark::kMillisecond);

// get_NN's whole job: marshal, build, one search per row. Args: n, dim, k.
void BM_GetNNJob(benchmark::State &state) {
    micro::Points data(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const int n = data.n(), dim = data.dim(), k = static_cast<int>(state.range(2));
    // Column-major, with one column more than dim that stays zero and gets no pointer in columns.
    // Value (r, c) sits at c * n + r: with n 100000, row 5 of column 2 is element 200005. The cast
    // to size_t comes first so that the product is not computed in int.
    std::vector<double> matrix(static_cast<size_t>(n) * (dim + 1), 0.0);
    for (int r = 0; r < n; r++)
        for (int c = 0; c < dim; c++) matrix[static_cast<size_t>(c) * n + r] = data.pts()[r][c];
    std::vector<const double *> columns;
    // These point into matrix, which must not be resized while a job uses them.
    for (int c = 0; c < dim; c++) columns.push_back(&matrix[static_cast<size_t>(c) * n]);
    std::vector<int> nnIndex(static_cast<size_t>(n) * k);
    std::vector<double> nnDist(static_cast<size_t>(n) * k);
    for (auto _ : state) {
        // A fresh job is created, built and then queried in each iteration, and its destruction at
        // the end of the body is timed too.
        zel_host::NeighbourJob job(columns.data(), dim, n);
        job.build();
        job.query(k, nnIndex.data(), nnDist.data());
        benchmark::DoNotOptimize(nnDist.data());
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_GetNNJob)->ArgNames({"n", "dim", "k"})->Args({100000, 3, 10})->Unit(benchmark::kMillisecond);

}  // namespace
