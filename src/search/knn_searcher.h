// Internal to the library: which k-nearest search answers a driver's
// queries, chosen by one rule for every driver. All of them give the
// answer, the order and the visit count of the tree's context search
// (ZELkd_tree::zelkSearch or zelkPriSearch with a context of the same
// options); they differ only in speed:
//  * the priority search is the tree's own;
//  * a standard search for large k keeps its candidates in a heap
//    (large_k_search.h) where the tree's nodes are all the library's own;
//  * a standard search walks the packed copy of the tree (packed_tree.h)
//    where packing pays and the tree could be packed, else the nodes;
//  * in another metric than L2 each of these walks on that metric's
//    policy (the node objects' walk: search/tree_walk.h), chosen once per
//    query by the searcher.
// A job may instead ask for the scan of every point (brute_force.h), which
// the engine answers in tiles of queries (brute_knn.cpp): the same
// distances in every metric, ties by row, no visit limit.

#ifndef VELTHARIX_KNN_SEARCHER_H
#define VELTHARIX_KNN_SEARCHER_H

#include <memory>
#include <vector>

#include "search/brute_force.h"
#include "search/large_k_search.h"
#include "search/packed_tree.h"
#include "veltharix.h"

namespace zel_engine {

// What each search of a job is asked, beside its query and k.
struct KnnSettings {
    double eps = 0.0;
    bool priority = false;
    int maxPtsVisited = 0;  // 0: no limit
    bool reportZero = false;
    ZELdist maxDist = FAR_DISTANCE;
    ZELmetric metric;  // checked by the plan
    // The scan instead of the tree (eps, priority and the visit limit then
    // do not apply); its ties go by row, rowOfPoint[p] being point p's (null:
    // p).
    bool brute = false;
    const ZELidx *rowOfPoint = nullptr;
};

// A driver's options as its searches are asked them (the search kind, eps,
// the visit limit), the scan's ties going by rowOfPoint.
template <class Options>
KnnSettings jobSettings(const Options &opt, const ZELidx *rowOfPoint) {
    KnnSettings settings;
    settings.metric = opt.metric;
    settings.brute = opt.search == ZELsearchKind::Brute;
    if (settings.brute) {
        settings.rowOfPoint = rowOfPoint;
    } else {
        settings.eps = opt.eps;
        settings.priority = opt.priority || opt.search == ZELsearchKind::Priority;
        settings.maxPtsVisited = opt.maxPtsVisited;
    }
    return settings;
}

// The choices that hold for a whole job: made once, shared by its threads.
struct KnnPlan {
    const ZELkd_tree &tree;
    int k;
    KnnSettings settings;
    bool heapList;                              // the standard search's list for large k
    std::unique_ptr<zel_packed::PackedTree> packed;  // walked by the standard searches, or null
    std::unique_ptr<zel_brute::Reference> scan;      // the points the scan reads, or null

    // For a job of `queries` searches; 1 <= k, and k <= the tree's
    // pointCount for the standard search.
    KnnPlan(const ZELkd_tree &tree, int k, const KnnSettings &settings, long long queries);
};

// One thread's searches: its candidate list (and queue, or heap) and
// scratch, reused from query to query.
class KnnSearcher {
public:
    explicit KnnSearcher(const KnnPlan &plan);

    // Writes q's k nearest into idx and dist (unfilled: NO_INDEX and
    // settings.maxDist); returns the points the search visited. m is the
    // policy of settings.metric (search/metric.h), chosen once per job:
    // zel_metric::withMetric(settings.metric, ...).
    template <class Metric>
    int search(const Metric &m, ZELpoint q, ZELidx *idx, ZELdist *dist);

private:

    const ZELkd_tree &tree_;
    const zel_packed::PackedTree *packed_;
    const int k_;
    const KnnSettings settings_;
    ZELminKList list_;
    std::unique_ptr<ZELboxQueue> queue_;
    std::unique_ptr<zel_largek::HeapKList> heap_;
    zel_packed::PackedTree::Scratch packedScratch_;
};

}  // namespace zel_engine

#endif
