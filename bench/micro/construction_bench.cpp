// Construction: the kd-tree under each splitting rule, and the bd-tree.

#include <benchmark/benchmark.h>

#include "micro_data.h"

namespace {

// Args: split rule, n, dim.
void BM_KdTreeBuild(benchmark::State &state) {
    // Benchmark arguments are plain integers, so the rule travels as its enum value and is cast
    // back here.
    const ZELsplitRule rule = static_cast<ZELsplitRule>(state.range(0));
    micro::Points data(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    // The points are made before the loop and stay out of the timing. The tree is local to the
    // body, so each iteration times its destruction along with its construction.
    for (auto _ : state) {
        ZELkd_tree tree(data.pts(), data.n(), data.dim(), 1, rule);
        benchmark::DoNotOptimize(tree.root);
    }
    state.SetItemsProcessed(state.iterations() * data.n());
}
// The product gives five runs, one per listed rule, in 3 dimensions; the extra Args adds a sixth
// in 8.
BENCHMARK(BM_KdTreeBuild)
    ->ArgNames({"rule", "n", "dim"})
    ->ArgsProduct({{SPLIT_KD, SPLIT_MIDPT, SPLIT_FAIR, SPLIT_SL_MIDPT, SPLIT_SL_FAIR}, {100000}, {3}})
    ->Args({SPLIT_DEFAULT, 100000, 8})
    ->Unit(benchmark::kMillisecond);

// Args: shrink rule, n, dim.
void BM_BdTreeBuild(benchmark::State &state) {
    const ZELshrinkRule shrink = static_cast<ZELshrinkRule>(state.range(0));
    micro::Points data(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    for (auto _ : state) {
        ZELbd_tree tree(data.pts(), data.n(), data.dim(), 1, SPLIT_DEFAULT, shrink);
        benchmark::DoNotOptimize(tree.root);
    }
    state.SetItemsProcessed(state.iterations() * data.n());
}
BENCHMARK(BM_BdTreeBuild)
    ->ArgNames({"shrink", "n", "dim"})
    ->ArgsProduct({{SHRINK_NONE, SHRINK_SIMPLE, SHRINK_CENTROID}, {100000}, {3}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
