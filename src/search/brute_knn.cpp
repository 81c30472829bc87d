// The k-nearest engine's road for the scan (brute_force.h): each thread
// gathers the queries of its block into tiles and scans a tile against the
// points block by block, so each block of points is read from memory once
// per tile and then served from cache to every query of it.

#include <climits>
#include <memory>
#include <vector>

#include "search/brute_force.h"
#include "search/knn_engine.h"
#include "search/search_internal.h"
#include "work/block_runner.h"

namespace zel_engine {

namespace {

// Queries scanned together: a quarter of a block of work, so that an
// interrupt is heard within a tile's scan.
const int kTileQueries = 64;

class ScanWorker {
public:
    ScanWorker(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, const KnnWriter &writer)
        : ref_(*plan.scan), k_(plan.k), settings_(plan.settings), queries_(queries), ids_(ids), staged_(writer),
          dists_() {
        for (int t = 0; t < kTileQueries; t++) lists_.emplace_back(new ZELminKList(k_));
        tile_.reserve(kTileQueries);
        points_.reserve(kTileQueries);
    }

    // A query waits for its tile; the tile's scan counts as the work of
    // the query that filled it.
    int answer(int unit, int) {
        tile_.push_back(ids_[unit]);
        return static_cast<int>(tile_.size()) == kTileQueries ? scanTile() : 0;
    }
    void endBlock() {
        scanTile();
        staged_.flush();
    }

private:
    int scanTile() {
        const int tile = static_cast<int>(tile_.size());
        if (tile == 0) return 0;
        points_.clear();
        for (int t = 0; t < tile; t++) {
            points_.push_back(queries_.points[tile_[static_cast<std::size_t>(t)]]);
            lists_[static_cast<std::size_t>(t)]->clear();
        }
        const ZELdist cap = settings_.maxDist;
        const bool reportZero = settings_.reportZero;
        std::unique_ptr<ZELminKList> *lists = lists_.data();
        zel_brute::withScanMetric(settings_.metric, [&](const auto &metric) {
            zel_brute::scanTile(
                ref_, points_.data(), tile, metric,
                [lists, cap](int t) { return zel_scan::kthBound(*lists[t], cap); },
                [lists, cap, reportZero](int t, int position, ZELdist dist) {
                    if (dist != 0 || reportZero) lists[t]->insert(dist, position);
                    return zel_scan::kthBound(*lists[t], cap);
                },
                dists_);
        });
        for (int t = 0; t < tile; t++) {
            const ZELminKList &list = *lists_[static_cast<std::size_t>(t)];
            ZELidx *idx = staged_.idx();
            ZELdist *dist = staged_.dist();
            for (int j = 0; j < k_; j++) {
                idx[j] = j < list.count ? ref_.pointAt(list.entries[j].info) : NO_INDEX;
                dist[j] = j < list.count ? list.entries[j].key : cap;
            }
            staged_.add(queries_.rowOf(tile_[static_cast<std::size_t>(t)]));
        }
        tile_.clear();
        const long long visited = static_cast<long long>(tile) * ref_.pointCount();
        return visited < INT_MAX ? static_cast<int>(visited) : INT_MAX;
    }

    const zel_brute::Reference &ref_;
    const int k_;
    const KnnSettings settings_;
    const KnnQueries &queries_;
    const ZELidx *ids_;
    StagedAnswers staged_;
    std::vector<std::unique_ptr<ZELminKList>> lists_;
    std::vector<ZELidx> tile_;
    std::vector<const ZELcoord *> points_;
    std::vector<ZELdist> dists_;
};

}  // namespace

bool answerByScan(const KnnPlan &plan, const KnnQueries &queries, const ZELidx *ids, int count,
                  const KnnWriter &writer, int threads, zel_work::InterruptPacer &pacer) {
    return zel_work::runBlocks(count, threads, pacer, [&] { return ScanWorker(plan, queries, ids, writer); });
}

}  // namespace zel_engine
