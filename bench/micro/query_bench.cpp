// Queries by other points against a tree of 1e6 uniform 3-D points: the k
// nearest through the threaded driver, and the fixed-radius search at a
// radius holding about 10 points (keeping them, or only counting them).

#include <vector>

#include <benchmark/benchmark.h>

#include "micro_data.h"

namespace {

const int kTreePoints = 1000000;
const int kQueries = 100000;
// (4/3) pi r^3 n = 10 in the unit cube: r = 0.01337, squared below.
const ZELdist kTenNeighboursSq = 1.787e-4;

struct Setup {
    micro::Points data{kTreePoints, 3};
    micro::Points queries{kQueries, 3, 777u};
    ZELkd_tree tree{data.pts(), data.n(), 3, 1, SPLIT_DEFAULT};
};

Setup &setup() {
    static Setup s;
    return s;
}

// Args: priority (0/1), threads.
void BM_QueryKnn(benchmark::State &state) {
    Setup &s = setup();
    const int k = 10;
    std::vector<ZELidx> idx(static_cast<std::size_t>(kQueries) * k);
    std::vector<ZELdist> dist(idx.size());
    ZELqueryOptions opt;
    opt.priority = state.range(0) != 0;
    opt.threads = static_cast<int>(state.range(1));
    for (auto _ : state) {
        zelQueryKnn(s.tree, s.queries.pts(), kQueries, k, idx.data(), dist.data(), opt);
        benchmark::DoNotOptimize(dist.data());
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_QueryKnn)->ArgNames({"priority", "threads"})->Args({0, 1})->Args({1, 1})->Unit(benchmark::kMillisecond);

// Args: priority (0/1), count only (0/1). One thread, one context, the
// queries in their own (random) order.
void BM_RadiusSearch(benchmark::State &state) {
    Setup &s = setup();
    const bool priority = state.range(0) != 0;
    const bool countOnly = state.range(1) != 0;
    ZELrsSearchContext ctx;
    ZELradiusResult result;
    ZELradiusResult *out = countOnly ? nullptr : &result;
    long found = 0;
    for (auto _ : state) {
        for (int i = 0; i < kQueries; i++) {
            ZELpoint q = s.queries.pts()[i];
            found += priority ? s.tree.zelRadiusPriSearch(ctx, q, kTenNeighboursSq, 0, out)
                              : s.tree.zelRadiusSearch(ctx, q, kTenNeighboursSq, 0, out);
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
    state.counters["found_per_query"] = static_cast<double>(found) / (state.iterations() * kQueries);
}
BENCHMARK(BM_RadiusSearch)
    ->ArgNames({"priority", "count"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

// The same radius queries through the driver (answered in leaf order).
// Args: priority (0/1), count only (0/1), threads.
void BM_QueryRadius(benchmark::State &state) {
    Setup &s = setup();
    ZELqueryOptions opt;
    opt.priority = state.range(0) != 0;
    opt.threads = static_cast<int>(state.range(2));
    ZELradiusLists lists;
    std::vector<int> counts(kQueries);
    for (auto _ : state) {
        zelQueryRadius(s.tree, s.queries.pts(), kQueries, kTenNeighboursSq, 0, state.range(1) != 0 ? nullptr : &lists,
                       counts.data(), opt);
        benchmark::DoNotOptimize(counts.data());
    }
    state.SetItemsProcessed(state.iterations() * kQueries);
}
BENCHMARK(BM_QueryRadius)
    ->ArgNames({"priority", "count", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}, {1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
