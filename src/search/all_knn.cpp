// All nearest neighbours of a tree's own points: the k-nearest engine
// (knn_engine.h) over the tree's points in its leaf order, so that
// consecutive searches walk the same nodes and points while they are in
// cache. Each query is the very point stored in the tree, which the zero
// rule keeps out of its own answer (unless the options report zero).

#include "search/knn_engine.h"
#include "veltharix.h"

bool zelAllKnn(const ZELkd_tree &tree, int k, ZELidxArray nnIdx, ZELdistArray dd, const ZELallKnnOptions &opt,
               bool (*interrupted)(void *), void *data) {
    zel_metric::checkMetric(opt.metric);
    zel_engine::KnnSettings settings = zel_engine::jobSettings(opt, opt.rowOfPoint);
    settings.reportZero = opt.reportZero;
    settings.maxDist = opt.maxDist;
    if (!settings.priority && !settings.brute && k > tree.pointCount)
        zelError("Requesting more near neighbors than data points", ERR_FATAL);
    if (k <= 0 || tree.pointCount == 0) return true;

    const zel_engine::KnnWriter writer(opt, opt.unfilledDist, k, static_cast<std::size_t>(tree.pointCount), nnIdx, dd,
                                       opt.metric);
    const zel_engine::KnnQueries queries{zel_geom::pointsOf(tree), opt.rowOfPoint};
    zel_work::InterruptPacer pacer(opt.pacing, interrupted, data);
    return zel_engine::answerDistinct(tree, k, settings, queries, tree.indices, tree.pointCount, writer, opt.threads,
                                      pacer);
}
