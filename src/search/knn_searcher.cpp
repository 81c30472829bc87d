#include "search/knn_searcher.h"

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

}  // namespace

KnnPlan::KnnPlan(const ZELkd_tree &t, int kk, const KnnSettings &s, long long queries)
    : tree(t),
      k(kk),
      settings(s),
      heapList(!s.brute && !s.priority && kk >= zel_largek::kLargeK && zel_largek::searchable(t)) {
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

}  // namespace zel_engine
