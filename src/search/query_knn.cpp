// The k nearest of a caller's query points: the k-nearest engine
// (knn_engine.h) over the queries in the order of the leaves they fall
// into (query_order.h), query i answering row i.

#include <vector>

#include "search/knn_engine.h"
#include "search/query_order.h"
#include "veltharix.h"

bool zelQueryKnn(const ZELkd_tree &tree, ZELpointArray queries, int nq, int k, ZELidxArray nnIdx, ZELdistArray dd,
                 const ZELqueryOptions &opt, bool (*interrupted)(void *), void *data) {
    zel_metric::checkMetric(opt.metric);
    zel_engine::KnnSettings settings = zel_engine::jobSettings(opt, opt.rowOfPoint);
    settings.reportZero = opt.reportZero;
    settings.maxDist = opt.maxDist;
    if (!settings.priority && !settings.brute && k > tree.pointCount)
        zelError("Requesting more near neighbors than data points", ERR_FATAL);
    if (k <= 0 || nq <= 0) return true;
    zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
    std::vector<ZELidx> order;
    if (!zel_query::answerOrder(tree, queries, nq, opt.threads, pacer, order)) return false;

    const zel_engine::KnnWriter writer(opt, opt.unfilledIsMaxDist ? opt.maxDist : opt.unfilledDist, k,
                                       static_cast<std::size_t>(nq), nnIdx, dd, opt.metric);
    const zel_engine::KnnQueries rows{zel_geom::PointView{queries, nullptr, tree.dim}, nullptr};
    return zel_engine::answerDistinct(tree, k, settings, rows, order.data(), nq, writer, opt.threads, pacer);
}
