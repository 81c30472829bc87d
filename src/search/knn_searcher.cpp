#include "search/knn_searcher.h"

#include <type_traits>

#include "search/metric_search.h"

namespace zel_engine {

namespace {

// What every search of the job is asked, on the context of whichever
// search answers (each holds its own candidate list). The node contexts
// also carry the metric, for the tree's own searches; the heap's walks
// take it as their policy instead.
template <class Context>
void ask(Context &ctx, const KnnSettings &settings) {
    ctx.maxPtsVisited = settings.maxPtsVisited;
    ctx.reportZero = settings.reportZero;
    ctx.maxDist = settings.maxDist;
    if constexpr (!std::is_same<Context, zel_largek::Context>::value) ctx.metric = settings.metric;
}

}  // namespace

KnnPlan::KnnPlan(const ZELkd_tree &t, int kk, const KnnSettings &s, long long queries)
    : tree(t),
      k(kk),
      settings(s),
      heapList(!s.brute && !s.priority && kk >= zel_largek::kLargeK && zel_largek::searchable(t)) {
    zel_metric::checkMetric(s.metric);
    if (s.brute)
        scan.reset(new zel_brute::Reference(t, s.rowOfPoint));
    else if (!s.priority && zel_packed::PackedTree::pays(t, queries))
        packed = zel_packed::PackedTree::make(t);
}

KnnSearcher::KnnSearcher(const KnnPlan &plan)
    : tree_(plan.tree), packed_(plan.packed.get()), k_(plan.k), settings_(plan.settings), list_(plan.k) {
    if (settings_.priority) queue_.reset(new ZELboxQueue(tree_.pointCount));
    if (plan.heapList) heap_.reset(new zel_largek::HeapKList(k_));
}

int KnnSearcher::search(ZELpoint q, ZELidx *idx, ZELdist *dist) {
    if (zel_metric::isL2(settings_.metric)) return searchIn(zel_metric::L2(), q, idx, dist);
    return zel_metric::withMetric(settings_.metric, [&](const auto &m) { return searchIn(m, q, idx, dist); });
}

// The priority and the node objects' searches are the tree's own (which
// hand another metric to metric_search.h); the packed walk is instantiated
// on the metric.
template <class Metric>
int KnnSearcher::searchIn(const Metric &m, ZELpoint q, ZELidx *idx, ZELdist *dist) {
    const double eps = settings_.eps;
    if (settings_.priority) {
        ZELprSearchContext ctx{};
        ctx.pointMK = &list_;
        ctx.boxPQ = queue_.get();
        ask(ctx, settings_);
        tree_.zelkPriSearch(ctx, q, k_, idx, dist, eps);
        return ctx.ptsVisited;
    }
    if (heap_) {
        // A NaN distance orders nothing in the heap: such a query is
        // answered again with the sorted list below.
        zel_largek::Context ctx;
        ctx.pointMK = heap_.get();
        ask(ctx, settings_);
        bool answered;
        if (packed_ != nullptr)
            answered = zel_packed::heapSearch(*packed_, ctx, q, k_, idx, dist, eps, packedScratch_, m);
        else if constexpr (std::is_same<Metric, zel_metric::L2>::value)
            answered = zel_largek::search(tree_, ctx, q, k_, idx, dist, eps);
        else
            answered = zel_msearch::heapSearch(tree_, settings_.metric, ctx, q, k_, idx, dist, eps);
        if (answered) return ctx.ptsVisited;
    }
    ZELkdSearchContext ctx{};
    ctx.pointMK = &list_;
    ask(ctx, settings_);
    if (packed_ != nullptr)
        zel_packed::knnSearch(*packed_, ctx, q, k_, idx, dist, eps, packedScratch_, m);
    else
        tree_.zelkSearch(ctx, q, k_, idx, dist, eps);
    return ctx.ptsVisited;
}

}  // namespace zel_engine
