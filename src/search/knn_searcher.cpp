#include "search/knn_searcher.h"

#include "search/metric_search.h"

namespace zel_engine {

namespace {

// What every search of the job is asked, on the context of whichever
// search answers (each holds its own candidate list).
template <class Context>
void ask(Context &ctx, const KnnSettings &settings) {
    ctx.maxPtsVisited = settings.maxPtsVisited;
    ctx.reportZero = settings.reportZero;
    ctx.maxDist = settings.maxDist;
}

// The node contexts also carry the metric, for the tree's own searches.
template <>
void ask(ZELkdSearchContext &ctx, const KnnSettings &settings) {
    ctx.maxPtsVisited = settings.maxPtsVisited;
    ctx.reportZero = settings.reportZero;
    ctx.maxDist = settings.maxDist;
    ctx.metric = settings.metric;
}

template <>
void ask(ZELprSearchContext &ctx, const KnnSettings &settings) {
    ctx.maxPtsVisited = settings.maxPtsVisited;
    ctx.reportZero = settings.reportZero;
    ctx.maxDist = settings.maxDist;
    ctx.metric = settings.metric;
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
    if (!zel_metric::isL2(settings_.metric))
        return zel_metric::withMetric(settings_.metric, [&](const auto &m) { return searchIn(m, q, idx, dist); });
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
        const bool answered = packed_ != nullptr ? zel_packed::heapSearch(*packed_, ctx, q, k_, idx, dist, eps, cell_)
                                                 : zel_largek::search(tree_, ctx, q, k_, idx, dist, eps);
        if (answered) return ctx.ptsVisited;
    }
    ZELkdSearchContext ctx{};
    ctx.pointMK = &list_;
    ask(ctx, settings_);
    if (packed_ != nullptr)
        zel_packed::knnSearch(*packed_, ctx, q, k_, idx, dist, eps, cell_);
    else
        tree_.zelkSearch(ctx, q, k_, idx, dist, eps);
    return ctx.ptsVisited;
}

// The same choice in another metric: the priority and the node objects'
// searches are the tree's own (which hand them to metric_search.h), the
// packed walk is instantiated on the metric.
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
        zel_largek::Context ctx;
        ctx.pointMK = heap_.get();
        ask(ctx, settings_);
        const bool answered = packed_ != nullptr
                                  ? zel_packed::heapSearch(*packed_, ctx, q, k_, idx, dist, eps, cell_, m)
                                  : zel_msearch::heapSearch(tree_, settings_.metric, ctx, q, k_, idx, dist, eps);
        if (answered) return ctx.ptsVisited;
    }
    ZELkdSearchContext ctx{};
    ctx.pointMK = &list_;
    ask(ctx, settings_);
    if (packed_ != nullptr)
        zel_packed::knnSearch(*packed_, ctx, q, k_, idx, dist, eps, cell_, m);
    else
        tree_.zelkSearch(ctx, q, k_, idx, dist, eps);
    return ctx.ptsVisited;
}

}  // namespace zel_engine
