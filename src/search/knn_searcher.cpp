#include "search/knn_searcher.h"

#include "search/tree_walk.h"

namespace zel_engine {

namespace {

// What every search of the job is asked, on the context of whichever
// search answers. The metric is the walks' policy, chosen once per query;
// the context carries it as the tree's own searches would.
template <class Context>
void ask(Context &ctx, const KnnSettings &settings, ZELminKList &list) {
    ctx.pointMK = &list;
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

template <class Metric>
int KnnSearcher::search(const Metric &m, ZELpoint q, ZELidx *idx, ZELdist *dist) {
    const double eps = settings_.eps;
    if (settings_.priority) {
        ZELprSearchContext ctx{};
        ask(ctx, settings_, list_);
        ctx.boxPQ = queue_.get();
        zel_walk::knnSearch(zel_walk::BestFirst(), tree_, ctx, q, k_, idx, dist, eps, m);
        return ctx.ptsVisited;
    }
    ZELkdSearchContext ctx{};
    ask(ctx, settings_, list_);
    if (heap_) {
        // A NaN distance orders nothing in the heap: such a query is
        // answered again with the sorted list below.
        const bool answered =
            packed_ != nullptr
                ? zel_packed::heapSearch(*packed_, ctx, *heap_, q, k_, idx, dist, eps, packedScratch_, m)
                : zel_largek::search(tree_, ctx, *heap_, q, k_, idx, dist, eps, m);
        if (answered) return ctx.ptsVisited;
    }
    if (packed_ != nullptr)
        zel_packed::knnSearch(*packed_, ctx, q, k_, idx, dist, eps, packedScratch_, m);
    else
        zel_walk::knnSearch(zel_walk::DepthFirst(), tree_, ctx, q, k_, idx, dist, eps, m);
    return ctx.ptsVisited;
}

template int KnnSearcher::search(const zel_metric::L2 &, ZELpoint, ZELidx *, ZELdist *);
template int KnnSearcher::search(const zel_metric::L1 &, ZELpoint, ZELidx *, ZELdist *);
template int KnnSearcher::search(const zel_metric::Linf &, ZELpoint, ZELidx *, ZELdist *);
template int KnnSearcher::search(const zel_metric::Lp &, ZELpoint, ZELidx *, ZELdist *);

}  // namespace zel_engine
